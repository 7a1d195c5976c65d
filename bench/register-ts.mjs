// Used as `node --import ./bench/register-ts.mjs bench/frontend.ts`.
import { register } from 'node:module';

register('./ts-loader.mjs', import.meta.url);
