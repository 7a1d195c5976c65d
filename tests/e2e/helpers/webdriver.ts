// A small W3C WebDriver client over fetch, enough to drive WebKitWebDriver:
// start the driver on a free port, open a session, run scripts in the page.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class WebDriver {
  private constructor(
    private readonly process: ChildProcess,
    readonly baseUrl: string,
    private readonly output: string[],
  ) {}

  /** Starts WebKitWebDriver with the given environment (the browser it launches inherits it). */
  static async start(env: NodeJS.ProcessEnv, driverPath = process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver'): Promise<WebDriver> {
    const port = await freePort();
    const output: string[] = [];
    const child = spawn(driverPath, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout?.on('data', (chunk: Buffer) => output.push(chunk.toString()));
    child.stderr?.on('data', (chunk: Buffer) => output.push(chunk.toString()));
    const driver = new WebDriver(child, `http://127.0.0.1:${port}`, output);
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output.join('')}`);
      try {
        const response = await fetch(`${driver.baseUrl}/status`);
        if (response.ok) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    child.kill('SIGKILL');
    throw new Error(`WebKitWebDriver did not start: ${output.join('')}`);
  }

  logs(): string {
    return this.output.join('');
  }

  async command<T>(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown, timeoutMs = 30_000): Promise<T> {
    const response = await fetch(`${this.baseUrl}${path}`, {
      method,
      headers: body === undefined ? undefined : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const answer = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) {
      const value = answer.value as { error?: string; message?: string };
      throw new WebDriverError(value.error ?? String(response.status), value.message ?? '');
    }
    return answer.value;
  }

  async newSession(capabilities: Record<string, unknown>): Promise<Session> {
    const value = await this.command<{ sessionId: string }>('POST', '/session', {
      capabilities: { alwaysMatch: capabilities },
    }, 60_000);
    return new Session(this, value.sessionId);
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null) return;
    const exited = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill('SIGTERM');
    await Promise.race([exited, sleep(5_000)]);
    if (this.process.exitCode === null) this.process.kill('SIGKILL');
  }
}

export class Session {
  constructor(
    private readonly driver: WebDriver,
    readonly id: string,
  ) {}

  url(): Promise<string> {
    return this.driver.command<string>('GET', `/session/${this.id}/url`);
  }

  navigate(url: string): Promise<unknown> {
    return this.driver.command('POST', `/session/${this.id}/url`, { url });
  }

  /** Runs a function body in the page; `arguments` holds args. */
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.driver.command<T>('POST', `/session/${this.id}/execute/sync`, { script, args });
  }

  /** Runs a function body whose last argument is the callback that ends it. */
  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.driver.command<T>('POST', `/session/${this.id}/execute/async`, { script, args });
  }

  /** The page as the view renders it, PNG. */
  async screenshot(): Promise<Buffer> {
    // A busy machine can take long to paint a large window.
    return Buffer.from(await this.driver.command<string>('GET', `/session/${this.id}/screenshot`, undefined, 120_000), 'base64');
  }

  async delete(): Promise<void> {
    try {
      await this.driver.command('DELETE', `/session/${this.id}`, undefined, 10_000);
    } catch {
      // the application may already be gone
    }
  }
}
