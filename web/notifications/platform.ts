export type Platform = 'macos' | 'windows' | 'linux' | 'unknown';

export function detectPlatform(nav: Pick<Navigator, 'platform' | 'userAgent'> = navigator): Platform {
  const source = (nav.platform || nav.userAgent || '').toLowerCase();
  if (source.includes('mac')) return 'macos';
  if (source.includes('win')) return 'windows';
  if (source.includes('linux')) return 'linux';
  return 'unknown';
}
