// Which rows of a long menu to draw: those in view plus a few on either side, so a list of
// hundreds of options costs a frame no more than a list of twenty.

/** Rows drawn above and below the visible ones, so a quick scroll shows no blank band. */
export const OVERSCAN_ROWS = 4;

export interface RowWindow {
  /** First drawn row. */
  first: number;
  /** One past the last drawn row. */
  end: number;
}

export interface ListGeometry {
  count: number;
  rowHeight: number;
  /** Space above the first row inside the scrolled box. */
  padding: number;
  viewportHeight: number;
  scrollTop: number;
}

export function visibleRows({
  count,
  rowHeight,
  padding,
  viewportHeight,
  scrollTop,
}: ListGeometry): RowWindow {
  const top = Math.max(0, scrollTop - padding);
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((top + viewportHeight) / rowHeight) + OVERSCAN_ROWS);
  return { first, end: Math.max(first, end) };
}

/** The scroll position that shows `index` whole, moving as little as possible. */
export function scrollTopRevealing(index: number, geometry: ListGeometry): number {
  const { rowHeight, padding, viewportHeight, scrollTop } = geometry;
  const rowTop = padding + index * rowHeight;
  if (rowTop < scrollTop) return index === 0 ? 0 : rowTop;
  const rowBottom = rowTop + rowHeight;
  if (rowBottom > scrollTop + viewportHeight)
    return rowBottom - viewportHeight + (index === geometry.count - 1 ? padding : 0);
  return scrollTop;
}
