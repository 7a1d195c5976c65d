/** The nearest ancestor of `element` that can still scroll vertically in the wheel's direction. */
export function scrollableAncestorFor(element: HTMLElement, deltaY: number): HTMLElement | null {
  if (deltaY === 0) return null;
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll') continue;
    const canMove =
      deltaY < 0 ? node.scrollTop > 0 : node.scrollTop + node.clientHeight < node.scrollHeight - 1;
    if (canMove) return node;
  }
  return null;
}
