// Where focus goes back to when a dialog closes. A dialog opened from a menu item goes back to the
// control that opened the menu, since the item is gone by then.
const menuOpeners = new WeakMap<Element, HTMLElement>();

export function rememberMenuOpener(menu: Element | null, opener: HTMLElement | null): void {
  if (menu && opener) menuOpeners.set(menu, opener);
}

export function currentOpener(): HTMLElement | null {
  const el = document.activeElement;
  if (!(el instanceof HTMLElement) || el === document.body) return null;
  const menu = el.closest("[role=menu]");
  return (menu && menuOpeners.get(menu)) || el;
}
