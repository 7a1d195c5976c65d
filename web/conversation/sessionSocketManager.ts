// One WebSocket per open session: queues frames while the socket is down, pings every 30 s and
// reconnects with exponential back-off until the page itself closes the connection.
import { getAuthToken, getBaseUrl } from '../api/client';
import { sessionSocketUrl } from './socketAddress';
import type { Frame } from './types';

export const PING_INTERVAL_MS = 30_000;
export const MAX_RECONNECT_DELAY_MS = 30_000;

export type FrameHandler = (frame: Frame) => void;

/** The part of the browser's WebSocket the manager uses; tests hand in their own. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

const CONNECTING = 0;
const OPEN = 1;

interface ConnectionRecord {
  ws: SocketLike;
  handlers: Set<FrameHandler>;
  reconnectTimer: ReturnType<typeof setTimeout> | null;
  reconnectAttempt: number;
  pingInterval: ReturnType<typeof setInterval> | null;
  intentionalClose: boolean;
  pendingMessages: Frame[];
}

export function reconnectDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, MAX_RECONNECT_DELAY_MS);
}

export interface SocketManagerOptions {
  openSocket?: (url: string) => SocketLike;
  address?: (sessionId: string) => string;
}

export class SessionSocketManager {
  private readonly records = new Map<string, ConnectionRecord>();
  private readonly openSocket: (url: string) => SocketLike;
  private readonly address: (sessionId: string) => string;

  constructor(options: SocketManagerOptions = {}) {
    this.openSocket = options.openSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike);
    this.address = options.address ?? ((id) => sessionSocketUrl(getBaseUrl(), id, getAuthToken()));
  }

  connect(sessionId: string): void {
    const previous = this.records.get(sessionId);
    if (
      previous &&
      !previous.intentionalClose &&
      (previous.ws.readyState === OPEN ||
        previous.ws.readyState === CONNECTING ||
        previous.reconnectTimer !== null)
    ) {
      return;
    }
    if (previous) this.stopTimers(previous);
    const record: ConnectionRecord = {
      ws: this.openSocket(this.address(sessionId)),
      handlers: previous?.handlers ?? new Set(),
      reconnectTimer: null,
      reconnectAttempt: previous?.reconnectAttempt ?? 0,
      pingInterval: null,
      intentionalClose: false,
      pendingMessages: previous?.pendingMessages ?? [],
    };
    this.records.set(sessionId, record);
    const isCurrent = () => this.records.get(sessionId) === record;

    record.ws.onopen = () => {
      if (!isCurrent()) return;
      record.reconnectAttempt = 0;
      record.pingInterval = setInterval(() => this.send(sessionId, { type: 'ping' }), PING_INTERVAL_MS);
      while (record.pendingMessages.length > 0 && record.ws.readyState === OPEN) {
        const next = record.pendingMessages.shift() as Frame;
        record.ws.send(JSON.stringify(next));
      }
    };
    record.ws.onmessage = (event) => {
      if (!isCurrent()) return;
      const frame = parseFrame(event.data);
      if (!frame) return;
      for (const handler of [...record.handlers]) handler(frame);
    };
    record.ws.onclose = () => {
      this.stopPing(record);
      if (!record.intentionalClose && isCurrent()) this.scheduleReconnect(sessionId, record);
    };
    // The close event that follows an error drives reconnection.
    record.ws.onerror = () => {};
  }

  disconnect(sessionId: string): void {
    const record = this.records.get(sessionId);
    if (!record) return;
    record.intentionalClose = true;
    this.stopTimers(record);
    record.pendingMessages.length = 0;
    record.handlers.clear();
    this.records.delete(sessionId);
    try {
      record.ws.close();
    } catch {
      // A socket that cannot close is gone already.
    }
  }

  disconnectAll(): void {
    for (const id of [...this.records.keys()]) this.disconnect(id);
  }

  send(sessionId: string, message: Frame): void {
    if (!this.records.has(sessionId)) this.connect(sessionId);
    const record = this.records.get(sessionId);
    if (!record) return;
    if (record.ws.readyState === OPEN) {
      record.ws.send(JSON.stringify(message));
      return;
    }
    record.pendingMessages.push(message);
    const closed = record.ws.readyState !== CONNECTING;
    if (closed && !record.intentionalClose && record.reconnectTimer === null) {
      this.scheduleReconnect(sessionId, record);
    }
  }

  onMessage(sessionId: string, handler: FrameHandler): () => void {
    const record = this.records.get(sessionId);
    if (!record) return () => {};
    record.handlers.add(handler);
    return () => record.handlers.delete(handler);
  }

  clearHandlers(sessionId: string): void {
    this.records.get(sessionId)?.handlers.clear();
  }

  isConnected(sessionId: string): boolean {
    return this.records.get(sessionId)?.ws.readyState === OPEN;
  }

  getConnectedSessionIds(): string[] {
    return [...this.records.keys()];
  }

  private scheduleReconnect(sessionId: string, record: ConnectionRecord): void {
    if (record.reconnectTimer !== null) clearTimeout(record.reconnectTimer);
    const delay = reconnectDelay(record.reconnectAttempt);
    record.reconnectAttempt += 1;
    record.reconnectTimer = setTimeout(() => {
      if (this.records.get(sessionId) !== record || record.intentionalClose) return;
      record.reconnectTimer = null;
      this.connect(sessionId);
    }, delay);
  }

  private stopPing(record: ConnectionRecord): void {
    if (record.pingInterval !== null) clearInterval(record.pingInterval);
    record.pingInterval = null;
  }

  private stopTimers(record: ConnectionRecord): void {
    this.stopPing(record);
    if (record.reconnectTimer !== null) clearTimeout(record.reconnectTimer);
    record.reconnectTimer = null;
  }
}

function parseFrame(data: unknown): Frame | null {
  if (typeof data !== 'string') return null;
  try {
    const value: unknown = JSON.parse(data);
    if (
      value &&
      typeof value === 'object' &&
      !Array.isArray(value) &&
      typeof (value as Frame).type === 'string'
    ) {
      return value as Frame;
    }
  } catch {
    // Not JSON: dropped.
  }
  return null;
}

/** The page's one connection manager. */
export const sessionSocketManager = new SessionSocketManager();
