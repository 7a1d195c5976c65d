// Model lists for the two official services, used while the server offers none of its own.
import type { CatalogModel } from './providerTypes';

export const DEFAULT_VENDOR_MODEL = 'vesper-max-4-7';
export const DEFAULT_CHATGPT_MODEL = 'gpt-5.3-codex';

/** The embedded offline model the server runs when no provider is configured. */
export const OFFLINE_MODEL_ID = 'vesper-offline-scripted';

export const VENDOR_MODELS: readonly CatalogModel[] = [
  {
    id: DEFAULT_VENDOR_MODEL,
    name: 'Max 4.7',
    description: 'Most capable for ambitious work',
    context: '1m',
  },
  {
    id: 'vesper-pro-4-6',
    name: 'Pro 4.6',
    description: 'Most efficient for everyday tasks',
    context: '200k',
  },
  { id: 'vesper-lite-4-5', name: 'Lite 4.5', description: 'Fastest for quick answers', context: '200k' },
];

export const CHATGPT_MODELS: readonly CatalogModel[] = [
  {
    id: DEFAULT_CHATGPT_MODEL,
    name: 'GPT-5.3 Codex',
    description: 'Best for coding and agentic work',
    context: '',
  },
  { id: 'gpt-5.4', name: 'GPT-5.4', description: 'Strong general-purpose model', context: '' },
  { id: 'gpt-5.5', name: 'GPT-5.5', description: 'Latest general-purpose model', context: '' },
  { id: 'gpt-5.4-mini', name: 'GPT-5.4 Mini', description: 'Fastest for quick tasks', context: '' },
];
