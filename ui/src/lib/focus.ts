/**
 * Puts the focus on `target` when a step has taken it from the user: only while the focus is on
 * nothing, or still on one of `from` (the control that started the step). Focus that the user has
 * moved anywhere else stays where it is.
 */
export function takeFocusFrom(target: HTMLElement | null, ...from: (Element | null)[]) {
  const active = document.activeElement;
  if (active === null || active === document.body || from.includes(active)) target?.focus();
}
