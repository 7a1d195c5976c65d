// The shapes the agent server uses for providers, presets, test results and
// model entries. Only the fields the front end reads are listed.

export type ApiFormat = 'hollin' | 'openai_chat' | 'openai_responses';

export type AuthStrategy =
  'auth_token' | 'auth_token_empty_api_key' | 'api_key' | 'dual_same_token' | 'dual_dummy';

export type ModelSlot = 'main' | 'lite' | 'pro' | 'max';

export const MODEL_SLOTS: readonly ModelSlot[] = ['main', 'lite', 'pro', 'max'];

export type ModelSlots = Record<ModelSlot, string>;

/** The provider-id convention: null is the vendor's own service, this id the ChatGPT service. */
export const OPENAI_OFFICIAL_ID = 'openai-official';

export interface ProviderRecord {
  id: string;
  presetId: string;
  name: string;
  notes?: string;
  baseUrl: string;
  apiKey?: string;
  authStrategy?: AuthStrategy;
  apiFormat?: ApiFormat;
  models: Partial<ModelSlots> & { main: string };
  autoCompactWindow?: number | null;
  modelContextWindows?: Record<string, number> | null;
}

export interface ProviderPreset {
  id: string;
  name: string;
  baseUrl: string;
  apiFormat?: ApiFormat;
  authStrategy?: AuthStrategy;
  defaultModels?: Partial<ModelSlots>;
  modelContextWindows?: Record<string, number> | null;
  defaultEnv?: Record<string, string>;
  /** Absent counts as true. */
  needsApiKey?: boolean;
  websiteUrl?: string;
  apiKeyUrl?: string;
  promoText?: string;
  featured?: boolean;
}

export interface ConnectionCheck {
  success: boolean;
  latencyMs: number;
  error?: string;
}

export interface TestResult {
  connectivity: ConnectionCheck;
  proxy?: ConnectionCheck;
}

/** One model as the picker shows it (the server's list and the built-in lists). */
export interface CatalogModel {
  id: string;
  name: string;
  description: string;
  context: string;
}

export interface VendorSignInStatus {
  loggedIn: boolean;
  subscriptionType?: string;
}

export interface ChatgptSignInStatus {
  loggedIn: boolean;
  email?: string;
  accountId?: string;
}

export const apiFormatOf = (record: { apiFormat?: ApiFormat }): ApiFormat => record.apiFormat ?? 'hollin';
export const authStrategyOf = (record: { authStrategy?: AuthStrategy }): AuthStrategy =>
  record.authStrategy ?? 'auth_token';
export const presetNeedsApiKey = (preset: ProviderPreset): boolean => preset.needsApiKey !== false;

/** The two formats the server's local proxy translates to and from. */
export const isProxyFormat = (format: ApiFormat): boolean => format !== 'hollin';
