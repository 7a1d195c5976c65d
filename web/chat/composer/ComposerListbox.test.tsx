import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../i18n';
import { ComposerListbox } from './ComposerListbox';

const names = Array.from({ length: 500 }, (_, index) => `command-${index}`);

function Menu({ activeIndex }: { activeIndex: number }) {
  return (
    <ComposerListbox
      id="menu"
      label="Commands"
      items={names}
      activeIndex={activeIndex}
      onChoose={() => {}}
      onHover={() => {}}
      testId="menu"
      optionTestId="option"
    >
      {(name) => name}
    </ComposerListbox>
  );
}

const drawn = () =>
  screen.getAllByRole('option').map((option) => Number(option.getAttribute('aria-posinset')) - 1);

beforeEach(() => setLocale('en'));

describe('composer listbox over a long list', () => {
  it('draws the rows in view only, each telling its place in the whole list', () => {
    render(<Menu activeIndex={0} />);
    const rows = drawn();
    expect(rows[0]).toBe(0);
    expect(rows.length).toBeLessThan(30);
    for (const option of screen.getAllByRole('option'))
      expect(option.getAttribute('aria-setsize')).toBe('500');
    expect(document.getElementById('menu-0')?.getAttribute('aria-selected')).toBe('true');
  });

  it.each([
    ['the last row (Up from the first)', 499],
    ['a row in the middle', 250],
  ])('scrolls the active option into the drawn rows: %s', (_case, active) => {
    const { rerender } = render(<Menu activeIndex={0} />);
    rerender(<Menu activeIndex={active} />);
    const option = document.getElementById(`menu-${active}`);
    expect(option?.getAttribute('aria-selected')).toBe('true');
    expect(option?.getAttribute('aria-posinset')).toBe(String(active + 1));
    expect(option?.style.position).toBe(''); // in the flow of the drawn rows, not placed apart
    expect(drawn()).toContain(active - 1);
    expect(drawn()).not.toContain(0);
  });

  it('follows a scroll with the wheel and keeps the active option drawn', () => {
    render(<Menu activeIndex={0} />);
    const list = screen.getByRole('listbox', { name: 'Commands' });
    list.scrollTop = 3200; // row 100 at 32 px rows
    fireEvent.scroll(list);
    const rows = drawn();
    expect(rows).toContain(100);
    expect(rows).not.toContain(50);
    expect(document.getElementById('menu-0')?.getAttribute('aria-selected')).toBe('true');
  });
});
