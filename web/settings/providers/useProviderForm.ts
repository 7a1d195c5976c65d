// State of the provider form: the fields, the settings-file text beside them
// and how edits on either side reach the other.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { apiClient } from '../../api/client';
import { lookupWindow } from './contextWindows';
import {
  canSave,
  fieldsFromPreset,
  fieldsFromProvider,
  firstOfferedPreset,
  hasWindowErrors,
  keyNotice,
  presetForProvider,
  type FormMode,
  type KeyNotice,
  type ProviderFormFields,
} from './providerForm';
import {
  MODEL_SLOTS,
  type ModelSlot,
  type ProviderPreset,
  type ProviderRecord,
  type TestResult,
} from './providerTypes';
import {
  buildSettingsPreview,
  maskSettings,
  parseSettingsText,
  prettyJson,
  readFieldsFromSettings,
  rewriteSettings,
  unmaskSettings,
  type FieldGroup,
  type SettingsObject,
} from './settingsJson';

export const SETTINGS_PATH = '/api/providers/settings';

/** Which variables of the settings text each field rewrites. */
const FIELD_GROUPS: Partial<Record<keyof ProviderFormFields, FieldGroup>> = {
  baseUrl: 'connection',
  apiKey: 'connection',
  apiFormat: 'connection',
  authStrategy: 'connection',
  models: 'models',
  windows: 'models',
  fallbackWindow: 'fallback',
};

export interface ProviderFormState {
  fields: ProviderFormFields;
  preset: ProviderPreset;
  /** What the settings editor shows: the user's text while they edit it, else the masked or plain settings. */
  editorText: string;
  jsonError: string | null;
  keyVisible: boolean;
  advancedOpen: boolean;
  canSave: boolean;
  /** Why the key field needs the user, if it does. */
  keyNotice: KeyNotice | null;
  /** The settings to write on save, or null when the editor was emptied. */
  settingsToSave: () => SettingsObject | null;
  setField: <K extends keyof ProviderFormFields>(key: K, value: ProviderFormFields[K]) => void;
  setModel: (slot: ModelSlot, id: string) => void;
  setWindow: (slot: ModelSlot, text: string) => void;
  choosePreset: (preset: ProviderPreset) => void;
  editJson: (text: string) => void;
  finishJsonEdit: () => void;
  setKeyVisible: (visible: boolean) => void;
  toggleAdvanced: () => void;
  testResult: TestResult | null;
  setTestResult: (result: TestResult | null) => void;
}

function initialState(mode: FormMode, provider: ProviderRecord | null, presets: readonly ProviderPreset[]) {
  if (mode === 'edit' && provider) {
    const preset = presetForProvider(provider, presets);
    return { preset, fields: fieldsFromProvider(provider, preset) };
  }
  const preset = firstOfferedPreset(presets);
  // The Add button is disabled without presets, so this only guards against misuse.
  if (!preset) throw new Error('Provider presets are not configured');
  return { preset, fields: fieldsFromPreset(preset, { apiKey: '', notes: '' }) };
}

export function useProviderForm(
  mode: FormMode,
  provider: ProviderRecord | null,
  presets: readonly ProviderPreset[],
): ProviderFormState {
  const [initial] = useState(() => initialState(mode, provider, presets));
  const [fields, setFields] = useState(initial.fields);
  const [preset, setPreset] = useState(initial.preset);
  const [settings, setSettings] = useState<SettingsObject>({});
  /** The user's own text while they type in the editor; null shows the settings. */
  const [typed, setTyped] = useState<string | null>(null);
  const [jsonError, setJsonError] = useState<string | null>(null);
  const [keyVisible, setKeyVisible] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [testResult, setTestResult] = useState<TestResult | null>(null);

  const latest = useRef({ fields, preset, settings });
  latest.current = { fields, preset, settings };
  const previewRequest = useRef(0);

  /** Reads the settings file and proposes it with the form's values; on failure the proposal is "{}". */
  const loadPreview = useCallback(async () => {
    const request = ++previewRequest.current;
    let stored: SettingsObject | null = null;
    try {
      const answer = await apiClient.get<SettingsObject>(SETTINGS_PATH);
      stored = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
    } catch {
      stored = null;
    }
    if (request !== previewRequest.current) return;
    const { fields: current, preset: currentPreset } = latest.current;
    setSettings(stored === null ? {} : buildSettingsPreview(stored, current, currentPreset, presets));
    setTyped(null);
    setJsonError(null);
  }, [presets]);

  useEffect(() => {
    void loadPreview();
  }, [loadPreview]);

  const applyFields = (next: ProviderFormFields, group: FieldGroup | undefined) => {
    setFields(next);
    if (group) setSettings((current) => rewriteSettings(current, group, next, latest.current.preset));
  };

  const setField: ProviderFormState['setField'] = (key, value) =>
    applyFields({ ...latest.current.fields, [key]: value }, FIELD_GROUPS[key]);

  const setModel = (slot: ModelSlot, id: string) => {
    const current = latest.current.fields;
    const models = { ...current.models, [slot]: id };
    // A new model id brings its known window with it, else the field empties.
    const entered = Object.fromEntries(
      MODEL_SLOTS.filter((other) => other !== slot && current.windows[other].trim() !== '').map((other) => [
        current.models[other] || current.models.main,
        Number(current.windows[other]),
      ]),
    );
    const known = provider?.modelContextWindows ?? latest.current.preset.modelContextWindows;
    const windows = { ...current.windows, [slot]: lookupWindow(id || models.main, entered, known) };
    applyFields({ ...current, models, windows }, 'models');
  };

  const setWindow = (slot: ModelSlot, text: string) => {
    const current = latest.current.fields;
    applyFields({ ...current, windows: { ...current.windows, [slot]: text } }, 'models');
  };

  const choosePreset = (next: ProviderPreset) => {
    const current = latest.current.fields;
    const nextFields = fieldsFromPreset(next, { apiKey: current.apiKey, notes: current.notes });
    latest.current = { ...latest.current, fields: nextFields, preset: next };
    setPreset(next);
    setFields(nextFields);
    setAdvancedOpen(false);
    setTestResult(null);
    void loadPreview();
  };

  const editJson = (text: string) => {
    setTyped(text);
    if (text.trim() === '') {
      setJsonError(null);
      return;
    }
    const parsed = parseSettingsText(text);
    if ('error' in parsed) {
      setJsonError(parsed.error);
      return;
    }
    setJsonError(null);
    const current = latest.current.fields;
    const real = unmaskSettings(parsed.settings, latest.current.settings, current.apiKey);
    setSettings(real);
    const back = readFieldsFromSettings(real, current, mode, presets);
    const models = { ...current.models, ...back.models };
    const windows = { ...current.windows };
    for (const slot of MODEL_SLOTS) windows[slot] = lookupWindow(models[slot] || models.main, back.windows);
    setFields({
      ...current,
      baseUrl: back.baseUrl ?? current.baseUrl,
      apiKey: back.apiKey ?? current.apiKey,
      authStrategy: back.authStrategy ?? current.authStrategy,
      fallbackWindow: back.fallbackWindow,
      models,
      windows,
    });
    // Following a pasted base URL to its preset changes the chip only; the fields stay as edited.
    if (back.presetId && back.presetId !== latest.current.preset.id) {
      const matched = presets.find((candidate) => candidate.id === back.presetId);
      if (matched) setPreset(matched);
    }
  };

  /** Leaving the editor shows the settings tidied (and masked) again, unless the text does not parse. */
  const finishJsonEdit = () => {
    if (jsonError === null && typed !== null && typed.trim() !== '') setTyped(null);
  };

  const shown = useMemo(
    () => prettyJson(keyVisible ? settings : maskSettings(settings)),
    [settings, keyVisible],
  );
  const editorText = typed ?? shown;
  const notice = keyNotice(fields, mode, provider, preset);

  return {
    fields,
    preset,
    editorText,
    jsonError,
    keyVisible,
    advancedOpen: advancedOpen || hasWindowErrors(fields),
    canSave: canSave(fields, mode, preset, jsonError === null, notice),
    keyNotice: notice,
    settingsToSave: () => (typed !== null && typed.trim() === '' ? null : latest.current.settings),
    setField,
    setModel,
    setWindow,
    choosePreset,
    editJson,
    finishJsonEdit,
    setKeyVisible,
    toggleAdvanced: () => setAdvancedOpen((open) => !open),
    testResult,
    setTestResult,
  };
}
