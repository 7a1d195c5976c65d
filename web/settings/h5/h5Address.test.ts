import { describe, expect, it } from 'vitest';
import {
  isLocalNetworkHost,
  phoneLink,
  savedAddress,
  shownHost,
  storedPort,
  suggestedAddress,
} from './h5Address';

describe('H5 address field', () => {
  it.each([
    ['http://192.168.1.5:3456', '192.168.1.5'],
    ['http://10.0.0.7:80', 'http://10.0.0.7:80'], // the default port is not explicit: the whole address shows
    ['http://172.20.1.1:3456/h5/', '172.20.1.1'],
    ['http://172.32.1.1:3456', 'http://172.32.1.1:3456'],
    ['http://192.168.1.5', 'http://192.168.1.5'],
    ['https://agent.example.com:8443', 'https://agent.example.com:8443'],
    ['ftp://192.168.1.5:21', 'ftp://192.168.1.5:21'],
    [null, ''],
  ])('stored %j shows %j', (stored, shown) => expect(shownHost(stored)).toBe(shown));

  it.each([
    ['10.0.0.7', 'http://192.168.1.5:3456', 'http://10.0.0.7:3456'],
    ['  10.0.0.7 ', 'https://192.168.1.5:3456/h5//', 'https://10.0.0.7:3456/h5'],
    ['box.lan', 'http://192.168.1.5', 'http://box.lan'],
    ['https://agent.example.com/tunnel', 'http://192.168.1.5:3456', 'https://agent.example.com/tunnel'],
    ['10.0.0.7', null, '10.0.0.7'],
    ['10.0.0.7', 'not an address', '10.0.0.7'],
    ['   ', 'http://192.168.1.5:3456', null],
  ])('typing %j over %j saves %j', (typed, stored, saved) => expect(savedAddress(typed, stored)).toBe(saved));

  it('reports the stored port and builds the suggested address with it', () => {
    expect(storedPort('http://192.168.1.5:3456')).toBe('3456');
    expect(storedPort('https://agent.example.com')).toBeNull();
    expect(suggestedAddress('192.168.1.9', 'http://192.168.1.5:3456')).toBe('http://192.168.1.9:3456');
    expect(suggestedAddress('192.168.1.9', null)).toBe('http://192.168.1.9');
  });

  it.each([
    ['172.16.0.1', true],
    ['172.31.255.1', true],
    ['172.15.0.1', false],
    ['169.254.3.4', true],
    ['localhost', true],
    ['8.8.8.8', false],
  ])('%s is a local network host: %s', (host, local) => expect(isLocalNetworkHost(host)).toBe(local));
});

describe('phone link', () => {
  it('carries the address without its trailing slash and the token, encoded', () => {
    const link = new URL(phoneLink('http://192.168.1.5:3456/', 'a+b/c='));
    expect(link.origin).toBe('http://192.168.1.5:3456');
    expect(link.searchParams.get('serverUrl')).toBe('http://192.168.1.5:3456');
    expect(link.searchParams.get('h5Token')).toBe('a+b/c=');
  });

  it('keeps a path and existing query of a proxy address', () => {
    const link = new URL(phoneLink('https://agent.example.com/h5?x=1', 'tok'));
    expect(link.pathname).toBe('/h5');
    expect(link.searchParams.get('x')).toBe('1');
    expect(link.searchParams.get('serverUrl')).toBe('https://agent.example.com/h5?x=1');
  });

  it('appends encoded parameters to an address it cannot parse', () => {
    expect(phoneLink('agent box/', 'a&b')).toBe('agent box?serverUrl=agent%20box&h5Token=a%26b');
    expect(phoneLink('agent box?x=1', 't')).toBe('agent box?x=1&serverUrl=agent%20box%3Fx%3D1&h5Token=t');
  });
});
