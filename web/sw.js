// The kam page's service worker: keeps a copy of the page's files so that,
// once loaded, the page works with the network off and can be installed as
// an app. Requests for the page's own files go to the network first, so a
// new version is seen at once, and each answer replaces the copy; without
// a network the copy answers. Nothing else is fetched or kept.
"use strict";

const CACHE = "kam-page";
const FILES = [
  "./", "index.html", "kamweb.css", "kamweb-page.js", "kamweb-worker.js", "kamweb.js",
  "kamweb.wasm", "fflate.js", "color.sys", "manifest.webmanifest", "icon-192.png",
  "icon-512.png",
];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE).then((cache) => cache.put(request, copy)));
    }
    return response;
  }, () => caches.match(request, { ignoreSearch: true })
    .then((kept) => kept || Response.error())));
});
