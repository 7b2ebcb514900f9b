/**
 * The value a selector holds when its list lacks it (a setting stored by hand, say), offered as
 * itself: the selector then shows what will be used, and picking a listed option changes it.
 */
export function UnlistedOption({ options, value }: { options: readonly string[]; value: string }) {
  return options.includes(value) ? null : <option value={value}>{value}</option>;
}
