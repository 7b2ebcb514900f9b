import { SettingsForm } from "./settings/SettingsForm";
import { UpdateControls } from "./settings/UpdateControls";

/**
 * The settings card: the form over the stored settings, with the update controls in its update
 * section. Each keeps its own state; both are dropped when the panel closes.
 */
export function SettingsPanel({ onBack, onSaved }: { onBack: () => void; onSaved: () => void }) {
  return <SettingsForm onBack={onBack} onSaved={onSaved} updateControls={<UpdateControls />} />;
}
