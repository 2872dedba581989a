/**
 * A ref that focuses its element as soon as it is in the page: the field a
 * screen or dialog opens with. (The `autofocus` attribute is not enough: a
 * browser honours it only for the first element of a document that has it,
 * not for one shown later.) Declared once, so it runs once per element.
 */
export function focusWhenShown(el: HTMLElement | null): void {
  el?.focus();
}
