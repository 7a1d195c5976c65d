import { describe, expect, it } from 'vitest';
import {
  networkDraftChanged,
  networkDraftOf,
  networkOfDraft,
  networkProblem,
  responseLanguageChoice,
  stepTimeout,
  timeoutSeconds,
  type NetworkDraft,
} from './generalOptions';
import { activeDataDir, configDirSource, initialPortableDir, portableSwitchIsNoop } from './storageLocation';
import type { AppModeRecord } from '../settingsStore';

const draft = (fields: Partial<NetworkDraft>): NetworkDraft => ({
  mode: 'system',
  url: '',
  timeout: '120',
  ...fields,
});

describe('network time-out', () => {
  it.each([
    [1000, 5],
    [120000, 120],
    [90400, 90],
    [900000, 600],
  ])('%i ms shows %i s', (ms, seconds) => expect(timeoutSeconds(ms)).toBe(seconds));

  it.each([
    ['590', 1, '600'],
    ['20', -1, '5'],
    ['120', -1, '90'],
    ['', 1, '90'], // unreadable text steps from the stored 60 s
  ] as const)('%j stepped %i gives %j', (text, direction, expected) => {
    expect(stepTimeout(text, 60, direction)).toBe(expected);
  });
});

describe('network draft', () => {
  it.each([
    [draft({ mode: 'manual', url: '  ' }), 'proxyUrlRequired'],
    [draft({ mode: 'manual', url: 'socks5://127.0.0.1:1080' }), 'proxyUrlScheme'],
    [draft({ mode: 'manual', url: '127.0.0.1:7890' }), 'proxyUrlScheme'],
    [draft({ mode: 'manual', url: ' https://proxy.lan:3128 ' }), null],
    [draft({ mode: 'system', url: 'not a url' }), null], // the URL only matters in manual mode
    [draft({ timeout: '' }), 'timeoutRequired'],
    [draft({ timeout: '4' }), 'timeoutRange'],
    [draft({ timeout: '601' }), 'timeoutRange'],
    [draft({ timeout: '5' }), null],
    [draft({ timeout: '600' }), null],
  ])('%j → %s', (value, problem) => expect(networkProblem(value)).toBe(problem));

  it('saves seconds as milliseconds and the trimmed URL', () => {
    expect(networkOfDraft(draft({ mode: 'manual', url: ' http://127.0.0.1:7890 ', timeout: '45' }))).toEqual({
      aiRequestTimeoutMs: 45000,
      proxy: { mode: 'manual', url: 'http://127.0.0.1:7890' },
    });
  });

  it('counts as changed only when time-out, mode or trimmed URL differ', () => {
    const stored = { aiRequestTimeoutMs: 120000, proxy: { mode: 'manual' as const, url: 'http://a:1' } };
    const unchanged = networkDraftOf(stored);
    expect(networkDraftChanged(unchanged, stored)).toBe(false);
    expect(networkDraftChanged({ ...unchanged, url: ' http://a:1 ' }, stored)).toBe(false);
    expect(networkDraftChanged({ ...unchanged, url: 'http://b:1' }, stored)).toBe(true);
    expect(networkDraftChanged({ ...unchanged, mode: 'system' }, stored)).toBe(true);
    expect(networkDraftChanged({ ...unchanged, timeout: '150' }, stored)).toBe(true);
  });
});

describe('response language', () => {
  it.each([
    ['japanese', 'japanese'],
    ['', ''],
    ['klingon', ''],
  ])('stored %j selects %j', (stored, shown) => expect(responseLanguageChoice(stored)).toBe(shown));
});

describe('storage location', () => {
  const record = (fields: Partial<AppModeRecord>): AppModeRecord => ({
    mode: 'default',
    portableDir: null,
    defaultPortableDir: '/opt/app/data',
    activeConfigDir: null,
    configDirSource: 'system',
    ...fields,
  });

  it('reads the source, falling back to the mode for shells that do not report it', () => {
    expect(configDirSource(record({ configDirSource: 'environment' }))).toBe('environment');
    const older = { ...record({ mode: 'portable' }), configDirSource: undefined } as unknown as AppModeRecord;
    expect(configDirSource(older)).toBe('portable');
  });

  it('starts the folder field on the portable folder, else the default one', () => {
    expect(initialPortableDir(record({ portableDir: '/data/p' }))).toBe('/data/p');
    expect(initialPortableDir(record({}))).toBe('/opt/app/data');
    expect(initialPortableDir(record({ defaultPortableDir: null }))).toBe('');
  });

  it('has nothing to switch when already portable in the same folder', () => {
    const portable = record({ mode: 'portable', portableDir: '/data/p' });
    expect(portableSwitchIsNoop(portable, ' /data/p ')).toBe(true);
    expect(portableSwitchIsNoop(portable, '/data/q')).toBe(false);
    expect(portableSwitchIsNoop(record({}), '/opt/app/data')).toBe(false);
  });

  it('shows the active directory, or the portable folder in portable mode', () => {
    expect(activeDataDir(record({ activeConfigDir: '/home/u/.config/x' }))).toBe('/home/u/.config/x');
    expect(activeDataDir(record({ mode: 'portable', portableDir: '/data/p' }))).toBe('/data/p');
    expect(activeDataDir(record({}))).toBeNull();
  });
});
