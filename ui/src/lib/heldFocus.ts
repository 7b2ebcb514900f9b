import { useEffect, useRef, type RefObject } from "react";

const CONTROLS = "a[href], button, input, select, textarea, [tabindex]";

/** The controls inside `container` that Tab stops at, in document order. */
function tabStops(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(CONTROLS)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(":disabled") && !element.closest("[hidden], [inert]"),
  );
}

/**
 * Keeps the keyboard inside a dialog while it is shown: focus goes into it when it opens, Tab and
 * Shift+Tab walk round its own controls only, focus that lands anywhere else is brought back, and
 * when it closes focus returns to `opener`. The page behind is made inert by its owner.
 * Returns the ref for the dialog's element, which must accept focus itself (tabIndex -1).
 */
export function useHeldFocus<T extends HTMLElement>(opener: RefObject<HTMLElement | null>) {
  const dialogRef = useRef<T>(null);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    // The dialog itself, not its first control: its content may still change (a loading card).
    dialog.focus();

    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Tab" || !dialog) return;
      event.preventDefault();
      const stops = tabStops(dialog);
      if (stops.length === 0) {
        dialog.focus();
        return;
      }
      const last = stops.length - 1;
      const at = stops.indexOf(document.activeElement as HTMLElement);
      // From the dialog itself, or from a control that has just gone, Tab starts at an end.
      if (at < 0) stops[event.shiftKey ? last : 0].focus();
      else stops[(at + (event.shiftKey ? last : 1)) % stops.length].focus();
    }
    function onFocusIn(event: FocusEvent) {
      if (dialog && !dialog.contains(event.target as Node)) dialog.focus();
    }
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
      opener.current?.focus();
    };
  }, [opener]);

  return dialogRef;
}
