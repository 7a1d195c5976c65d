import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n';
import { useTabStore } from '../state/tabStore';
import { jsonResponse, stubFetch } from '../test/fetchStub';
import { PermissionsTab } from './PermissionsTab';
import { ProjectRulesNotice } from './ProjectRulesNotice';

const FILE = '/work/app/.vesper/settings.json';
const review = (overrides: Record<string, unknown> = {}) => ({
  file: FILE,
  exists: true,
  sha256: 'aaa',
  allow: ['Bash', 'Edit(src/**)'],
  deny: ['Read(secret.txt)'],
  approved: false,
  needsApproval: true,
  ...overrides,
});

beforeEach(() => setLocale('en'));

describe('project rules notice', () => {
  it('lists the allow rules and trusts exactly the file that was shown', async () => {
    const { requests } = stubFetch((method) =>
      jsonResponse(200, method === 'POST' ? review({ approved: true, needsApproval: false }) : review()),
    );
    render(<ProjectRulesNotice sessionId="s 1" />);
    const region = await screen.findByRole('region', { name: 'Project rules' });
    expect(region.textContent).toContain(FILE);
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['Bash', 'Edit(src/**)']);
    const trust = screen.getByRole('button', { name: 'Trust this file' });
    trust.focus();
    expect(document.activeElement).toBe(trust);
    fireEvent.click(trust);
    expect((await screen.findByRole('status')).textContent).toBe(
      'Trusted: these rules apply while the file stays unchanged.',
    );
    expect(screen.queryByRole('button', { name: 'Trust this file' })).toBeNull();
    expect(requests.map((request) => [request.method, new URL(request.url).pathname, request.body])).toEqual([
      ['GET', '/api/sessions/s%201/project-settings', undefined],
      ['POST', '/api/sessions/s%201/project-settings/approve', { sha256: 'aaa' }],
    ]);
  });

  it('shows the new rules when the file changed before the approval', async () => {
    let gets = 0;
    const { requests } = stubFetch((_method, path) => {
      if (path.endsWith('/approve'))
        return jsonResponse(409, { message: 'changed', error: 'SETTINGS_CHANGED' });
      gets += 1;
      return jsonResponse(200, gets === 1 ? review() : review({ sha256: 'bbb', allow: ['Bash(rm:*)'] }));
    });
    render(<ProjectRulesNotice sessionId="s1" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Trust this file' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'The file changed since it was shown; review its rules again.',
    );
    await waitFor(() =>
      expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['Bash(rm:*)']),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Trust this file' }));
    const approvals = () => requests.filter((request) => request.url.endsWith('/approve'));
    await waitFor(() => expect(approvals()).toHaveLength(2));
    expect(approvals()[1].body).toEqual({ sha256: 'bbb' });
  });

  it.each([
    ['no settings file', { exists: false, sha256: null, allow: [], deny: [], needsApproval: false }],
    ['only deny rules', { allow: [], needsApproval: false }],
  ])('shows nothing for %s', async (_name, overrides) => {
    const { requests } = stubFetch(() => jsonResponse(200, review(overrides)));
    const { container } = render(<ProjectRulesNotice sessionId="s1" />);
    await waitFor(() => expect(requests).toHaveLength(1));
    await Promise.resolve();
    expect(container.innerHTML).toBe('');
  });

  it('speaks Chinese too', async () => {
    setLocale('zh');
    stubFetch(() => jsonResponse(200, review()));
    render(<ProjectRulesNotice sessionId="s1" />);
    expect(await screen.findByRole('button', { name: '信任此文件' })).toBeTruthy();
    expect(screen.getByRole('region', { name: '项目规则' })).toBeTruthy();
  });

  it('appears in the permissions tab for the open conversation only', async () => {
    const { requests } = stubFetch(() => jsonResponse(200, review()));
    useTabStore.setState({
      tabs: [
        { sessionId: 'chat-1', title: 'Chat', type: 'session', status: 'idle' },
        { sessionId: 'term-1', title: 'Terminal', type: 'terminal', status: 'idle' },
      ],
      activeTabId: 'term-1',
    });
    const { unmount } = render(<PermissionsTab />);
    expect(screen.queryByRole('region', { name: 'Project rules' })).toBeNull();
    unmount();
    useTabStore.setState({ activeTabId: 'chat-1' });
    render(<PermissionsTab />);
    expect(await screen.findByRole('region', { name: 'Project rules' })).toBeTruthy();
    expect(requests.map((request) => new URL(request.url).pathname)).toEqual([
      '/api/sessions/chat-1/project-settings',
    ]);
  });
});
