// Loads the test page from two loopback origins in Debian's chromium: one that
// the bridge's allow-list holds and one that it does not. Prints one JSON
// object: the replies the allowed page received and what the other page saw,
// with the SKF journal's size before and after it.
//
//   node drive_chromium.js <bridge port> <pin> <journal file> <user data dir>
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { chromium } = require('playwright-core');

const [bridgePort, pin, journal, userDataDir] = process.argv.slice(2);
const ALLOWED_PORT = 51980; // the staged Config.ini lists http://127.0.0.1:51980
const REFUSED_PORT = 51981;
const page = fs.readFileSync(path.join(__dirname, 'bank_page.html'));

function serve(port) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    });
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

function journalSize() {
  try {
    return fs.statSync(journal).size;
  } catch (e) {
    return 0;
  }
}

async function run(context, port) {
  const tab = await context.newPage();
  // The PIN goes in by script, never in a URL that an error message could show.
  await tab.addInitScript((p) => { window.testPin = p; }, pin);
  await tab.goto(`http://127.0.0.1:${port}/?port=${bridgePort}`);
  await tab.waitForFunction(() => document.title === 'done' || document.title === 'refused',
                            null, { timeout: 60000 });
  const result = { title: await tab.title(), replies: await tab.evaluate(() => window.replies) };
  await tab.close();
  return result;
}

(async () => {
  const servers = [await serve(ALLOWED_PORT), await serve(REFUSED_PORT)];
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const allowed = await run(context, ALLOWED_PORT);
    const before = journalSize();
    const refused = await run(context, REFUSED_PORT);
    const after = journalSize();
    process.stdout.write(JSON.stringify({ allowed, refused, journalBefore: before,
                                          journalAfter: after }) + '\n');
  } finally {
    await context.close();
    servers.forEach((s) => s.close());
  }
})().catch((e) => {
  process.stderr.write(`drive_chromium: ${e.message}\n`);
  process.exit(1);
});
