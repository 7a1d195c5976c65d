// Small presets and providers shared by the provider tests.
import { fieldsFromPreset, type ProviderFormFields } from './providerForm';
import type { ProviderPreset, ProviderRecord } from './providerTypes';

export const customPreset: ProviderPreset = {
  id: 'custom',
  name: 'Custom',
  baseUrl: '',
  apiFormat: 'hollin',
  authStrategy: 'auth_token',
  defaultModels: { main: '' },
};

export const routerPreset: ProviderPreset = {
  id: 'router',
  name: 'Router',
  baseUrl: 'https://router.example/hollin',
  apiFormat: 'hollin',
  authStrategy: 'auth_token_empty_api_key',
  defaultModels: { main: 'r-main', lite: 'r-lite' },
  modelContextWindows: { 'r-main': 200000 },
  defaultEnv: { HOLLIN_AUTH_TOKEN: 'preset-token', ROUTER_REGION: 'eu' },
  featured: true,
};

export const chatPreset: ProviderPreset = {
  id: 'chat',
  name: 'Chat API',
  baseUrl: 'https://chat.example/v1',
  apiFormat: 'openai_chat',
  authStrategy: 'auth_token',
  defaultModels: { main: 'c-1' },
};

export const localPreset: ProviderPreset = {
  id: 'ollama',
  name: 'Ollama',
  baseUrl: 'http://127.0.0.1:11434',
  apiFormat: 'hollin',
  authStrategy: 'dual_dummy',
  defaultModels: { main: 'qwen' },
  needsApiKey: false,
};

export const officialPreset: ProviderPreset = {
  id: 'official',
  name: 'Official',
  baseUrl: 'https://vendor.example',
};

export const PRESETS = [officialPreset, customPreset, routerPreset, chatPreset, localPreset];

export function fields(
  preset: ProviderPreset,
  changes: Partial<ProviderFormFields> = {},
): ProviderFormFields {
  return { ...fieldsFromPreset(preset, { apiKey: '', notes: '' }), ...changes };
}

export const savedProvider: ProviderRecord = {
  id: 'p1',
  presetId: 'router',
  name: 'My router',
  baseUrl: 'https://router.example/hollin',
  apiKey: 'sk-stored-1234',
  authStrategy: 'auth_token',
  models: { main: 'm1', lite: 'm2', pro: '', max: 'm1' },
  autoCompactWindow: 64000,
  modelContextWindows: { m1: 100000 },
};
