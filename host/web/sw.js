// The page's service worker: it keeps the page, the program (wasm and its JavaScript) and the block, so
// that the intro runs with no network once seen. Each request goes to the network first, and what comes
// back replaces the kept copy; with no network, the kept copy answers.
'use strict';
const kCache = 'zub-page';
const kFiles = ['./', 'index.html', 'page.js', 'sound.js', 'zub.js', 'zub.wasm', 'zub.bin', 'manifest.webmanifest',
                'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const response = await fetch(request);
      // Whole answers of the page's own files only (a module of the site is not kept).
      const name = new URL(request.url).pathname.split('/').pop();
      if (response.ok && response.status === 200 && (name === '' || kFiles.includes(name)))
        await cache.put(request, response.clone());
      return response;
    } catch (e) {
      const kept = await cache.match(request, {ignoreSearch: true});
      if (kept) return kept;
      throw e;
    }
  })());
});
