import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Menu, type MenuItem } from './Menu';

function Opener({ items }: { items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open && <Menu label="Choices" items={items} onClose={() => setOpen(false)} />}
      <p>outside</p>
    </>
  );
}

describe('menu', () => {
  it('focuses the current choice, moves with the arrows, and gives the focus back when Escape closes it', () => {
    const items = ['One', 'Two', 'Three'].map((label) => ({
      label,
      checked: label === 'Two',
      onSelect: vi.fn(),
    }));
    render(<Opener items={items} />);
    const opener = screen.getByRole('button', { name: 'open' });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole('menuitemradio', { name: 'Two' }));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('menuitemradio', { name: 'One' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(items.some((item) => item.onSelect.mock.calls.length > 0)).toBe(false);
  });

  it('runs the chosen item once and closes; a press outside closes without choosing', () => {
    const rename = vi.fn();
    render(
      <Opener
        items={[
          { label: 'Rename', onSelect: rename },
          { label: 'Delete', danger: true, onSelect: vi.fn() },
        ]}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    expect(rename).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    fireEvent.pointerDown(screen.getByText('outside'));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(rename).toHaveBeenCalledTimes(1);
  });
});
