// A server address that takes connections and then stays silent: every health
// probe is abandoned after a few seconds, so the page gives up in about ten
// seconds and shows the server-failed screen instead of waiting for minutes.
import net from 'node:net';
import { expect, preferLocale, screens, test } from '../helpers/browser';
import { startStaticServer, type StaticServer } from '../helpers/static-server';

interface SilentServer {
  url: string;
  connections: () => number;
  stop: () => Promise<void>;
}

/** Accepts TCP connections; `onConnection` decides how little to say on each. */
async function startSilentServer(onConnection: (socket: net.Socket) => void): Promise<SilentServer> {
  const sockets = new Set<net.Socket>();
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted += 1;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.once('close', () => sockets.delete(socket));
    onConnection(socket);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
  const { port } = server.address() as net.AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    connections: () => accepted,
    stop: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}

const silences: { name: string; onConnection: (socket: net.Socket) => void }[] = [
  { name: 'never answers', onConnection: () => {} },
  {
    name: 'sends its headers, then stalls in the body',
    onConnection: (socket) =>
      socket.once('data', () =>
        socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"sta'),
      ),
  },
];

let pageServer: StaticServer | undefined;
let silent: SilentServer | undefined;

test.afterEach(async () => {
  await pageServer?.stop();
  await silent?.stop();
  pageServer = undefined;
  silent = undefined;
});

for (const { name, onConnection } of silences) {
  test(`a server address that ${name} ends on the server-failed screen`, async ({ page }) => {
    silent = await startSilentServer(onConnection);
    pageServer = await startStaticServer({});
    await preferLocale(page, 'en');

    await page.goto(`${pageServer.url}/?serverUrl=${encodeURIComponent(silent.url)}`);

    // Without per-probe time-outs the first probe alone would hang for minutes.
    const failed = screens.serverFailed(page);
    await expect(failed).toBeVisible({ timeout: 25_000 });
    await expect(failed).toContainText(`Server healthcheck failed: timed out waiting for ${silent.url}/health`);
    // The page abandoned its probes and tried again rather than waiting on the first.
    expect(silent.connections()).toBeGreaterThanOrEqual(3);
  });
}
