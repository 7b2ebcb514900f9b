import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { MENU, MENU_ITEM } from "../lib/theme";

type TextField = HTMLInputElement | HTMLTextAreaElement;
type EditCommand = "cut" | "copy" | "paste" | "selectAll";

const STEPS: Readonly<Record<string, number>> = { ArrowDown: 1, ArrowUp: -1 };

interface OpenMenu {
  field: TextField;
  x: number;
  y: number;
  /** The field's selection when the menu opened, given back before an entry acts on it. */
  start: number;
  end: number;
  direction: "forward" | "backward" | "none";
}

function textFieldOf(target: EventTarget | null): TextField | null {
  if (target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type === "text"))
    return target.disabled ? null : target;
  return null;
}

/**
 * The page's only context menu. The browser's own is never shown (its Reload would throw away
 * the page's state); a text field gets the four editing entries in the page's language, and
 * everything else gets nothing.
 */
export function EditMenu() {
  const [menu, setMenu] = useState<OpenMenu | null>(null);

  useEffect(() => {
    function onContextMenu(event: MouseEvent) {
      event.preventDefault();
      const field = textFieldOf(event.target);
      if (!field) {
        setMenu(null);
        return;
      }
      // Opened from the keyboard the menu has no pointer: it stands under the field.
      const box = field.getBoundingClientRect();
      const fromKeyboard = event.clientX === 0 && event.clientY === 0;
      setMenu({
        field,
        x: fromKeyboard ? box.left : event.clientX,
        y: fromKeyboard ? box.bottom : event.clientY,
        start: field.selectionStart ?? 0,
        end: field.selectionEnd ?? 0,
        direction: field.selectionDirection ?? "none",
      });
    }
    document.addEventListener("contextmenu", onContextMenu);
    return () => document.removeEventListener("contextmenu", onContextMenu);
  }, []);

  if (!menu) return null;
  return createPortal(<MenuList menu={menu} onClose={() => setMenu(null)} />, document.body);
}

function MenuList({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const { t } = useTranslation();
  const list = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: menu.x, top: menu.y });
  const { field } = menu;
  const editable = !field.readOnly;
  const selected = menu.start !== menu.end;
  const entries: [EditCommand, boolean][] = [
    ["cut", editable && selected],
    ["copy", selected],
    ["paste", editable],
    ["selectAll", field.value !== ""],
  ];

  // Kept inside the window; the first entry that can act takes the keyboard.
  useLayoutEffect(() => {
    const box = list.current!.getBoundingClientRect();
    setPlace({
      left: Math.max(0, Math.min(menu.x, window.innerWidth - box.width)),
      top: menu.y + box.height > window.innerHeight ? Math.max(0, menu.y - box.height) : menu.y,
    });
    list.current!.querySelector<HTMLButtonElement>("button:enabled")?.focus();
  }, [menu]);

  // Anything else the user does closes the menu.
  useEffect(() => {
    const close = () => onClose();
    const closeOutside = (event: Event) => {
      if (!list.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", closeOutside, true);
    document.addEventListener("focusin", closeOutside, true);
    document.addEventListener("scroll", close, true);
    window.addEventListener("resize", close);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("pointerdown", closeOutside, true);
      document.removeEventListener("focusin", closeOutside, true);
      document.removeEventListener("scroll", close, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("blur", close);
    };
  }, [onClose]);

  function backToField() {
    onClose();
    if (!field.isConnected) return;
    field.focus();
    field.setSelectionRange(menu.start, menu.end, menu.direction);
  }

  function run(command: EditCommand) {
    backToField();
    if (command === "selectAll") field.select();
    else document.execCommand(command);
  }

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.preventDefault();
      backToField();
      return;
    }
    // Tab goes on from the field, as if the menu had not been there.
    if (event.key === "Tab") {
      backToField();
      return;
    }
    const step = STEPS[event.key];
    if (step === undefined) return;
    event.preventDefault();
    const enabled = [...list.current!.querySelectorAll<HTMLButtonElement>("button:enabled")];
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    enabled[(at + step + enabled.length) % enabled.length]?.focus();
  }

  return (
    <div
      ref={list}
      role="menu"
      data-testid="edit-menu"
      data-over-dialog
      className={`fixed z-50 min-w-40 ${MENU}`}
      style={place}
      onKeyDown={onKeyDown}
    >
      {entries.map(([command, enabled]) => (
        <button
          key={command}
          type="button"
          role="menuitem"
          tabIndex={-1}
          disabled={!enabled}
          className={MENU_ITEM}
          onMouseEnter={(e) => e.currentTarget.focus()}
          onClick={() => run(command)}
        >
          {t(`edit.${command}`)}
        </button>
      ))}
    </div>
  );
}
