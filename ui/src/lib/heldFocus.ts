import { createElement, useEffect, useRef, type RefObject } from "react";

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
 *
 * Returns the ref for the dialog's element, which must accept focus itself (tabIndex -1), and a
 * mark that the dialog draws as its last child.
 *
 * Tab itself is left to the browser, which shows the focus ring only for moves it makes itself
 * (after a mouse click, a move made by the page stays without one). At either end the page moves
 * the starting point instead: to the dialog, from which Tab goes to its first control, or to the
 * mark, from which Shift+Tab goes to its last.
 */
export function useHeldFocus<T extends HTMLElement>(opener: RefObject<HTMLElement | null>) {
  const dialogRef = useRef<T>(null);
  const endRef = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    // The dialog itself, not its first control: its content may still change (a loading card).
    dialog.focus();

    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Tab" || !dialog) return;
      const stops = tabStops(dialog);
      if (stops.length === 0) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      const at = active ? stops.indexOf(active) : -1;
      if (event.shiftKey) {
        if (at <= 0) endRef.current?.focus();
      } else if (at < 0 || at === stops.length - 1) {
        dialog.focus();
      }
    }
    function onFocusIn(event: FocusEvent) {
      const target = event.target as Element;
      // A menu opened from one of the dialog's fields lies over it and may have the keyboard.
      if (dialog && !dialog.contains(target) && !target.closest?.("[data-over-dialog]")) dialog.focus();
    }
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
      opener.current?.focus();
    };
  }, [opener]);

  const endMark = createElement("span", { ref: endRef, tabIndex: -1, className: "outline-none" });
  return { dialogRef, endMark };
}
