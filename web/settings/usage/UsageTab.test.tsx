import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBaseUrl } from '../../api/client';
import { setLocale } from '../../i18n';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import { UsageTab } from './UsageTab';

const STATS = {
  stats: {
    dailyActivity: [
      { date: '2026-12-12', sessionCount: 1, messageCount: 4, toolCallCount: 2 },
      { date: '2026-12-11', sessionCount: 3, messageCount: 9, toolCallCount: 0 },
    ],
    dailyModelTokens: [
      { date: '2026-12-12', tokensByModel: { 'model-a': 1_000_000, 'model-b': 250_000 } },
      { date: '2026-12-11', tokensByModel: { 'model-a': 999 } },
    ],
  },
  range: 'all',
  generatedAt: '2026-12-12T10:00:00Z',
};

function serve(answer: (path: string) => Response) {
  return stubFetch((_method, path) => answer(path));
}

const figure = (name: string) => screen.getByRole('region', { name });

beforeEach(() => {
  setLocale('en');
  setBaseUrl('http://127.0.0.1:4100');
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 11, 12, 18, 0)); // a Saturday
});
afterEach(() => vi.useRealTimers());

describe('token usage tab', () => {
  it('shows the headline figures, the period and a labelled grid of days', async () => {
    const server = serve(() => jsonResponse(200, STATS));
    render(<UsageTab />);
    expect(screen.getByRole('status').textContent).toContain('Loading...');
    await waitFor(() => expect(figure('Today').textContent).toContain('1.3M tokens'));
    expect(server.requests[0].url).toBe('http://127.0.0.1:4100/api/activity-stats');
    expect(figure('Today').textContent).toContain('1 session');
    expect(figure('Yesterday').textContent).toContain('999 tokens');
    expect(figure('Yesterday').textContent).toContain('3 sessions');
    expect(figure('30 days').textContent).toContain('1.3M tokens4 sessions');
    expect(screen.getByText('2025.12 - 2026.12')).toBeTruthy();

    const grid = screen.getByRole('grid', { name: 'Daily activity, 2025.12 - 2026.12' });
    const cells = within(grid).getAllByRole('gridcell');
    expect(cells).toHaveLength(364);
    const today = cells.find((cell) => cell.getAttribute('data-date') === '2026-12-12')!;
    expect(today.getAttribute('aria-label')).toBe('Dec 12, 2026: 1 session, 1.3M tokens');
    expect(today.getAttribute('tabindex')).toBe('0'); // the one Tab stop
    expect(today.getAttribute('data-level')).toBe('4');
  });

  it('moves between days with the arrow keys and shows the selected day', async () => {
    serve(() => jsonResponse(200, STATS));
    render(<UsageTab />);
    const grid = await screen.findByRole('grid');
    const cell = (date: string) => grid.querySelector<HTMLElement>(`[data-date="${date}"]`)!;

    cell('2026-12-12').focus();
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(cell('2026-12-11'));
    expect(screen.getByTestId('heatmap-tooltip').textContent).toBe(
      'Dec 11, 2026' + '3 sessions · 999 tokens',
    );
    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(cell('2026-12-04'));
    fireEvent.keyDown(grid, { key: 'ArrowRight' });
    fireEvent.keyDown(grid, { key: 'ArrowRight' }); // past today: stays on the last day
    expect(document.activeElement).toBe(cell('2026-12-12'));
    fireEvent.keyDown(grid, { key: 'Home' });
    expect(document.activeElement).toBe(cell('2025-12-14'));
    expect(cell('2025-12-14').getAttribute('tabindex')).toBe('0');

    // Hover wins over focus; leaving the grid returns to the focused day.
    fireEvent.mouseEnter(cell('2026-12-12'));
    expect(screen.getByTestId('heatmap-tooltip').textContent).toContain('Dec 12, 2026');
    fireEvent.mouseLeave(grid);
    expect(screen.getByTestId('heatmap-tooltip').textContent).toContain('Dec 14, 2025');
  });

  it('reads all zero with no statistics', async () => {
    serve(() => jsonResponse(200, { stats: { dailyActivity: [], dailyModelTokens: [] }, range: 'all' }));
    render(<UsageTab />);
    await waitFor(() => expect(figure('Today').textContent).toBe('Today0 tokens0 sessions'));
    expect(figure('30 days').textContent).toBe('30 days0 tokens0 sessions');
    expect(screen.getByRole('grid').querySelectorAll('[data-level="0"]')).toHaveLength(364);
  });

  it('shows a failed request in place of the grid', async () => {
    serve(() => jsonResponse(500, { message: 'Transcripts unreadable' }));
    render(<UsageTab />);
    expect((await screen.findByRole('alert')).textContent).toBe('Transcripts unreadable');
    expect(screen.queryByRole('grid')).toBeNull();
  });

  it('names months and dates in Chinese for the Chinese interface', async () => {
    setLocale('zh');
    serve(() => jsonResponse(200, STATS));
    render(<UsageTab />);
    const grid = await screen.findByRole('grid');
    expect(grid.querySelector('[data-date="2026-12-12"]')!.getAttribute('aria-label')).toBe(
      '2026年12月12日：1 个会话，1.3M Token',
    );
  });
});
