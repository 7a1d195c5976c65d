import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  connectToSession,
  disconnectSession,
  useConversationStore,
} from '../../conversation/conversationStore';
import { FakeSocket } from '../../conversation/fakeSocket.test-support';
import { storeSessionModelChoice } from '../../conversation/sessionRuntime';
import { jsonResponse, stubFetch } from '../../test/fetchStub';
import type { ProviderRecord } from './providerTypes';
import { repointIdleConversations } from './repointConversations';

beforeEach(() => {
  FakeSocket.opened = [];
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', FakeSocket);
  stubFetch((_method, path) =>
    path.endsWith('/messages')
      ? jsonResponse(200, { messages: [], taskNotifications: [] })
      : jsonResponse(200, {}),
  );
});

afterEach(() => {
  for (const id of Object.keys(useConversationStore.getState().sessions)) disconnectSession(id);
  vi.useRealTimers();
});

async function openSession(id: string): Promise<FakeSocket> {
  const connecting = connectToSession(id);
  const socket = FakeSocket.opened[FakeSocket.opened.length - 1];
  socket.open();
  socket.deliver({ type: 'connected' });
  await connecting;
  await vi.advanceTimersByTimeAsync(0);
  socket.sent = [];
  return socket;
}

const runtimeFrames = (socket: FakeSocket) =>
  socket.sentFrames().filter((frame) => frame.type === 'set_runtime_config');

describe('after a provider is edited', () => {
  it('re-points connected idle conversations that use it, and only those', async () => {
    const edited: ProviderRecord = {
      id: 'p2',
      presetId: 'custom',
      name: 'Edited',
      baseUrl: 'https://b.example',
      models: { main: 'new-main', lite: 'kept' },
    };
    storeSessionModelChoice('dropped', { providerId: 'p2', modelId: 'gone' });
    storeSessionModelChoice('kept', { providerId: 'p2', modelId: 'kept' });
    storeSessionModelChoice('other', { providerId: 'p1', modelId: 'm' });
    storeSessionModelChoice('busy', { providerId: 'p2', modelId: 'gone' });
    const sockets = Object.fromEntries(
      await Promise.all(
        ['dropped', 'kept', 'other', 'unchosen', 'busy'].map(
          async (id) => [id, await openSession(id)] as const,
        ),
      ),
    );
    useConversationStore.setState((store) => ({
      sessions: { ...store.sessions, busy: { ...store.sessions.busy, chatState: 'streaming' } },
    }));

    repointIdleConversations(edited, 'p2');

    expect(runtimeFrames(sockets.dropped)).toEqual([
      { type: 'set_runtime_config', providerId: 'p2', modelId: 'new-main' },
    ]);
    expect(runtimeFrames(sockets.kept)).toEqual([
      { type: 'set_runtime_config', providerId: 'p2', modelId: 'kept' },
    ]);
    expect(runtimeFrames(sockets.unchosen)).toEqual([
      { type: 'set_runtime_config', providerId: 'p2', modelId: 'new-main' },
    ]);
    expect(runtimeFrames(sockets.other)).toEqual([]);
    expect(runtimeFrames(sockets.busy)).toEqual([]);
  });
});
