import '@fontsource/material-symbols-outlined/400.css';
import '../styles/themes.css';
import '../styles/app.css';
import { migrateStorage } from '../state/migration';
import { applyZoom, readStoredZoom } from '../state/zoom';
import { bootstrap, reportBootstrapFailure } from './bootstrap';

migrateStorage();
void applyZoom(readStoredZoom(), false);
bootstrap().catch(reportBootstrapFailure);
