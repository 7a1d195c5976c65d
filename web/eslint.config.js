import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // Views reach the shell and the store library only through api/ and state/ modules.
    files: ['boot/**/*.tsx', 'layout/**/*.tsx', 'ui/**/*.tsx', 'settings/**/*.tsx'],
    rules: {
      'no-restricted-imports': ['error', { paths: ['zustand'], patterns: ['zustand/*'] }],
      'no-restricted-properties': ['error', { object: 'window', property: '__ZELVO__' }],
    },
  },
  {
    files: ['*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node } },
  },
);
