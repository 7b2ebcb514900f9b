import { useId } from "react";
import { UnlistedOption } from "../../components/UnlistedOption";
import { field, fieldLabel } from "../../lib/theme";

interface LabelledSelectProps<Option extends string> {
  label: string;
  value: string;
  options: readonly Option[];
  optionLabel: (option: Option) => string;
  onChange: (value: string) => void;
}

/** A label over a selector that fills its column; a value the options lack is shown as itself. */
export function LabelledSelect<Option extends string>({
  label,
  value,
  options,
  optionLabel,
  onChange,
}: LabelledSelectProps<Option>) {
  const id = useId();
  return (
    <div>
      <label htmlFor={id} className={fieldLabel}>
        {label}
      </label>
      <select id={id} className={field} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((option) => (
          <option key={option} value={option}>
            {optionLabel(option)}
          </option>
        ))}
        <UnlistedOption options={options} value={value} />
      </select>
    </div>
  );
}
