// The web page in headless Chromium: it loads without console errors, a click starts it, the dialogue
// takes typed keys, scene 1 shows the lit chain, the sound graph carries sound, pause holds the row and
// the sound and resume goes on, a key skips on, and a dropped module plays with its rows shown (a file
// that is no module, chosen with the picker, shows its reason). Then Enter starts it with no mouse, a
// phone's viewport runs it to scene 1 with taps alone, the address's options (scripted keys with
// start=1, module=, a name that is no proper escape), the silent run without Web Audio, and last the
// page once seen loads and runs with the network cut off.
//
// usage: node browser.mjs WEB_DIR MODULE.mod [OUTPUT_DIR]
// Screenshots of the canvas go to OUTPUT_DIR (default WEB_DIR/../web-test). Exit status 0 when all
// checks pass, 1 when one fails, 77 when no Chromium is installed.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [webArg, modulePath, outArg] = process.argv.slice(2);
const webDir = webArg && path.resolve(webArg);
if (!webDir || !modulePath) {
  console.error('usage: node browser.mjs WEB_DIR MODULE.mod [OUTPUT_DIR]');
  process.exit(2);
}
const outDir = outArg || path.join(webDir, '..', 'web-test');
fs.mkdirSync(outDir, {recursive: true});
const chrome = process.env.CHROME || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
if (!chrome) {
  console.log('no Chromium installed: skipped');
  process.exit(77);
}
const puppeteer = (await import('puppeteer-core').catch(() => null))?.default;
if (!puppeteer) {
  console.log('puppeteer-core is not installed: run (cd tests/web && npm ci); skipped');
  process.exit(77);
}

// --- a static server for the built page on 127.0.0.1 ---
const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.mod': 'audio/x-mod',
               '.png': 'image/png', '.webmanifest': 'application/manifest+json'};
let networkDown = false;  // the offline check: the server answers nothing
const server = http.createServer((req, res) => {
  if (networkDown) {
    req.socket.destroy();
    return;
  }
  let name;
  try {
    name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
  } catch (e) {
    res.writeHead(400).end();
    return;
  }
  const file = name === 'test-module.mod' ? modulePath : path.join(webDir, path.normalize(name));
  if ((file !== modulePath && !file.startsWith(webDir + path.sep)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const browser = await puppeteer.launch({
  executablePath: chrome,
  headless: true,
  // The policy lets start=1 start the sound without a click; the overlay is still there without it.
  args: ['--no-sandbox', '--mute-audio', '--window-size=1024,860', '--autoplay-policy=no-user-gesture-required'],
});
// A fresh page with its console watched; `before` runs in it ahead of the page's own scripts.
async function open(query, before, viewport = {width: 1024, height: 860}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(m.text());
  });
  page.on('pageerror', (e) => page.problems.push(String(e)));
  page.on('requestfailed', (r) => page.problems.push(`${r.url()}: ${r.failure().errorText}`));
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(origin + '/index.html' + query, {waitUntil: 'load'});
  return page;
}
// What the canvas holds: its size, how many distinct colours, and how much of it is lit.
const canvasLook = (page) => page.evaluate(() => {
  const c = document.getElementById('canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const colours = new Set();
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) {
    colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    if (Math.max(d[i], d[i + 1], d[i + 2]) > 64) ++lit;
  }
  return {width: c.width, height: c.height, colours: colours.size, lit: lit / (d.length / 4)};
});
const shoot = async (page, name) => {
  const file = path.join(outDir, name);
  await (await page.$('#canvas')).screenshot({path: file});
  return file;
};
const stateOf = (page) => page.evaluate(() => window.zubPage && window.zubPage.state);
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent);
async function waitFor(what, test, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await test()) return true;
    await sleep(100);
  }
  check(false, what, `not within ${ms / 1000} s`);
  return false;
}
const inGraphics = async (page) => (await page.evaluate(() => window.zubPage && window.zubPage.frames > 0)) &&
                                   (await canvasLook(page)).width === 320;

try {
  const page = await open('');
  const state = () => stateOf(page);
  await waitFor('the page loads', async () => (await state()) === 'ready', 20000);
  check(await page.$eval('#start', (e) => !e.hidden), 'the start button is up');
  const head = await page.evaluate(() => ({
    title: document.title,
    description: document.querySelector('meta[name=description]')?.content || '',
    image: document.querySelector('meta[property="og:image"]')?.content || '',
  }));
  check(head.title.startsWith('zub') && head.description.length > 80, 'a title and a description', head.title);
  const preview = await page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    return `${image.naturalWidth}x${image.naturalHeight}`;
  }, head.image);
  check(preview === '320x200', 'the preview image for shared links', preview);

  await page.click('#start');
  await waitFor('a click starts the intro', async () => (await state()) === 'running', 5000);
  check(await page.evaluate(() => !!window.zubPage.sound && window.zubPage.sound.context.state === 'running'),
        'Web Audio runs', await page.$eval('#note', (e) => e.textContent));
  check(await page.evaluate(() => window.zubPage.sound.context.sampleRate) === 48000, 'at 48 kHz');

  // The dialogue: 1 picks the Sound Blaster, 2 the port $220; then scene 1 needs a dozen seconds for
  // the chain to grow long and bright.
  await sleep(500);
  await waitFor('the dialogue shows its answers as buttons',
                async () => (await page.$$('#answers button[data-key]')).length === 2, 3000);
  await page.keyboard.type('1');
  await waitFor('the port question shows its answers',
                async () => (await page.$$('#answers button[data-key]')).length === 8, 3000);
  await page.keyboard.type('2');
  await waitFor('the intro goes to graphics', async () => (await canvasLook(page)).width === 320, 5000);
  const cpuStart = await page.metrics();
  await sleep(12000);
  const cpuEnd = await page.metrics();
  const chain = await canvasLook(page);
  const chainShot = await shoot(page, 'scene1.png');
  check(chain.width === 320 && chain.height === 200, 'scene 1 is in mode 13h', `${chain.width}x${chain.height}`);
  check(chain.colours >= 24 && chain.lit > 0.01 && chain.lit < 0.9, 'scene 1 shows the lit, many-coloured chain',
        `${chain.colours} colours, ${(chain.lit * 100).toFixed(1)} % lit, ${chainShot}`);
  const busy = (cpuEnd.TaskDuration - cpuStart.TaskDuration) / (cpuEnd.Timestamp - cpuStart.Timestamp);
  console.log(`info: the page's main thread was busy ${(busy * 100).toFixed(1)} % of scene 1`);
  check(await page.$eval('#answers', (e) => e.hidden), 'the answers go with the dialogue');
  const cardLine = await textOf(page, '#card');
  check(cardLine === 'The intro plays on the Sound Blaster at $220.', 'the page tells the intro\'s card', cardLine);

  // The sound as it leaves the graph, measured on the page: the loudest of ten looks, and the frames the
  // audio thread had to leave silent.
  const loudness = () => page.evaluate(async () => {
    const analyser = window.zubPage.sound.analyser;
    const samples = new Float32Array(analyser.fftSize);
    let peak = 0;
    for (let k = 0; k < 10; ++k) {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      peak = Math.max(peak, Math.sqrt(sum / samples.length));
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return {rms: peak, short: window.zubPage.sound.shortFrames()};
  });
  const level = await loudness();
  check(level.rms > 0.01, 'the sound graph carries the music', `RMS ${level.rms.toFixed(4)}`);
  console.log(`info: the audio thread found ${level.short} frames missing so far`);

  // Pause (its key) holds the song's row and the sound; resume (the button) goes on.
  const intro = () => page.evaluate(() => ({...window.zubPage.intro, played: window.zubPage.sound.played(),
                                               audio: window.zubPage.sound.context.state}));
  await page.keyboard.press('F8');
  await sleep(400);
  const held = await intro();
  await sleep(1500);
  const stillHeld = await intro();
  check(held.audio === 'suspended' && stillHeld.row === held.row && stillHeld.position === held.position &&
        stillHeld.played === held.played, 'pause holds the row and the sound',
        `${JSON.stringify(held)}, then ${JSON.stringify(stillHeld)}`);
  check((await textOf(page, '#pause')) === 'resume', 'the pause button offers to resume');
  await page.click('#pause');
  const goesOn = await waitFor('resume goes on', async () => {
    const now = await intro();
    return now.audio === 'running' && (now.row !== held.row || now.position !== held.position) &&
           now.played > held.played;
  }, 3000);
  check(goesOn, 'resume moves the row and the sound on');

  // A key ends scene 1: the picture of the lyric pages is up long before its time.
  await page.keyboard.type('x');
  await waitFor('a key skips to the picture', async () => (await canvasLook(page)).lit > 0.5, 4000);
  const picture = await canvasLook(page);
  check(picture.lit > 0.5 && picture.colours > 64, 'the next scene shows the picture',
        `${picture.colours} colours, ${(picture.lit * 100).toFixed(1)} % lit, ${await shoot(page, 'skipped.png')}`);

  // A dropped module replaces the intro and plays on the chosen card.
  const bytes = fs.readFileSync(modulePath);
  const drop = async (name, data) => page.evaluate((name, b64) => {
    const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([raw], name));
    document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, name, data.toString('base64'));
  const moduleName = path.basename(modulePath);
  await page.select('#device', 'gus');
  await drop(moduleName, bytes);
  await waitFor('the dropped module starts', async () => page.evaluate(() => window.zubPage.rows > 0), 8000);
  // A later row within a few seconds: the page may be held up now and then on a busy machine, so the
  // row is looked at until it moves rather than once after a fixed wait.
  const first = await page.evaluate(() => window.zubPage.row);
  const advanced = first && await waitFor('the shown row advances', async () => {
    const later = await page.evaluate(() => window.zubPage.row);
    return later && (later.position > first.position || later.row > first.row);
  }, 10000);
  const shown = await page.$eval('#status', (e) => e.textContent);
  check(advanced, 'the shown row advances', `${JSON.stringify(first)}, then ${shown}`);
  check(shown.startsWith(moduleName + ': position'), 'the status line shows the module', shown);
  const moduleLevel = await loudness();
  check(moduleLevel.rms > 0.01, 'the module sounds on the Ultrasound', `RMS ${moduleLevel.rms.toFixed(4)}`);

  // A file that is no module, through the picker: its one-line reason.
  const notModule = path.join(outDir, 'notes.mod');
  fs.writeFileSync(notModule, 'not a module at all');
  await (await page.$('#file')).uploadFile(notModule);
  await waitFor('a bad file ends', async () => (await state()) === 'ended', 8000);
  const reason = await page.$eval('#status', (e) => e.textContent);
  check(/^notes\.mod: .+/.test(reason) && !reason.includes('\n'), 'a bad file shows its reason', reason);
  check(await page.$eval('#again', (e) => !e.hidden), 'the play-again button is up');

  // Back to the intro from a module that plays.
  await drop(moduleName, bytes);
  await waitFor('the module plays again', async () => page.evaluate(() => window.zubPage.running === 'module' &&
                                                                             window.zubPage.rows > 0), 8000);
  await page.click('#stop');
  await waitFor('the stop button goes back to the intro', async () => page.evaluate(
    () => window.zubPage.running === 'intro' && window.zubPage.prompt === 1), 8000);

  check(page.problems.length === 0, 'no console errors', page.problems.join(' | '));
  await page.close();

  // The keyboard alone: the start button has the focus, Enter starts, the dialogue takes its keys.
  const keyboard = await open('');
  await waitFor('the page loads for the keyboard', async () => (await stateOf(keyboard)) === 'ready', 20000);
  check(await keyboard.evaluate(() => document.activeElement && document.activeElement.id === 'start'),
        'the start button has the focus');
  await keyboard.keyboard.press('Enter');
  await waitFor('Enter starts the intro', async () => (await stateOf(keyboard)) === 'running', 5000);
  await sleep(300);
  await keyboard.keyboard.type('2');
  await sleep(300);
  await keyboard.keyboard.type('4');
  await waitFor('the keyboard alone runs it into graphics', () => inGraphics(keyboard), 8000);
  check(keyboard.problems.length === 0, 'no console errors with the keyboard', keyboard.problems.join(' | '));
  await keyboard.close();

  // A phone: 390 x 844 with touch. Taps alone: start, the two answers, then a tap on the picture skips
  // scene 1. The bar wraps within the screen and the picture takes the screen's width.
  const phone = await open('', null, {width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2});
  await waitFor('the phone page loads', async () => (await stateOf(phone)) === 'ready', 20000);
  const layout = await phone.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    return {canvas: box('canvas').width, bar: box('bar').right, page: document.documentElement.scrollWidth};
  });
  check(layout.canvas >= 380 && layout.bar <= 390 && layout.page <= 390, 'the phone layout fits its width',
        JSON.stringify(layout));
  await phone.tap('#start');
  await waitFor('a tap starts the intro', async () => (await stateOf(phone)) === 'running', 5000);
  await waitFor('the card\'s answers come up', async () => !!(await phone.$('#answers button[data-key="1"]')), 3000);
  await phone.tap('#answers button[data-key="1"]');
  await waitFor('the port\'s answers come up', async () => (await phone.$$('#answers button[data-key]')).length === 8,
                3000);
  await phone.tap('#answers button[data-key="2"]');
  await waitFor('taps run it into scene 1', () => inGraphics(phone), 8000);
  await sleep(3000);
  const phoneChain = await canvasLook(phone);
  await shoot(phone, 'phone-scene1.png');
  await phone.screenshot({path: path.join(outDir, 'phone.png')});
  check(phoneChain.colours > 2, 'scene 1 on the phone', `${phoneChain.colours} colours`);
  // A tap ends scene 1, another scene 2: the picture is up long before its time.
  await phone.tap('#canvas');
  await sleep(500);
  await phone.tap('#canvas');
  await waitFor('taps on the picture skip to the picture', async () => (await canvasLook(phone)).lit > 0.5, 5000);
  check(phone.problems.length === 0, 'no console errors on the phone', phone.problems.join(' | '));
  await phone.close();

  // The address: scripted keys as --keys takes them (a timed one too), started without the overlay where
  // the browser lets sound start by itself.
  const scripted = await open('?keys=1,@1:2&start=1');
  await waitFor('keys=1,@1:2&start=1 runs the intro into graphics', () => inGraphics(scripted), 15000);
  check(await scripted.$eval('#start', (e) => e.hidden), 'start=1 leaves the start button away');
  check(await scripted.evaluate(() => !!window.zubPage.sound), 'start=1 has sound', await textOf(scripted, '#note'));
  await scripted.close();

  const badKeys = await open('?keys=@x:1&start=1');
  await waitFor('bad keys end the run', async () => (await stateOf(badKeys)) === 'ended', 8000);
  const keysReason = await textOf(badKeys, '#status');
  check(keysReason.startsWith("zub: bad key time in '@x:1'"), 'bad keys show the reason', keysReason);
  await badKeys.close();

  const fromSite = await open('?module=test-module.mod&start=1');
  await waitFor('module= plays a module of the site', async () => fromSite.evaluate(() => window.zubPage.rows > 1),
                10000);
  check((await textOf(fromSite, '#status')).startsWith('test-module.mod: position'), 'module= shows the module',
        await textOf(fromSite, '#status'));
  await fromSite.close();

  const elsewhere = await open('?module=' + encodeURIComponent('http://example.com/a.mod') + '&start=1');
  await waitFor('module= from elsewhere ends', async () => (await stateOf(elsewhere)) === 'ended', 8000);
  const refusal = await textOf(elsewhere, '#status');
  check(refusal === 'http://example.com/a.mod: not a file of this site', 'module= from elsewhere is refused',
        refusal);
  await elsewhere.close();

  // A port where no card answers: the program's own last line, as the native run says it.
  const noCard = await open('?keys=1,7&start=1');
  await waitFor('a wrong port ends the run', async () => (await stateOf(noCard)) === 'ended', 8000);
  const noCardLine = await textOf(noCard, '#status');
  check(noCardLine === 'zub: No Sound Blaster answers at port $270.', 'a wrong port shows the program\'s words',
        noCardLine);
  await noCard.close();

  // Opened from disk, the page says how to serve it.
  const fromDisk = await browser.newPage();
  await fromDisk.goto('file://' + path.join(webDir, 'index.html'), {waitUntil: 'load'});
  await waitFor('the page from disk gives up', async () => (await stateOf(fromDisk)) === 'failed', 5000);
  const diskLine = await textOf(fromDisk, '#status');
  check(/Opened from disk.*http:\/\/127\.0\.0\.1:8000\//.test(diskLine), 'the page from disk says how to serve it',
        diskLine);
  await fromDisk.close();

  // A name that is no proper escape: its message, and the page goes on.
  for (const query of ['?module=100%25.mod&start=1', '?module=%&start=1']) {
    const odd = await open(query);
    await waitFor(`${query} ends`, async () => (await stateOf(odd)) === 'ended', 8000);
    const said = await textOf(odd, '#status');
    check(/: cannot fetch \(40[04]/.test(said) && odd.problems.filter((p) => !/40[04]|ERR_ABORTED/.test(p)).length === 0,
          `${query} says it cannot fetch`, `${said} ${odd.problems.join(' | ')}`);
    await odd.close();
  }

  // Without Web Audio the intro runs silent, paced by the display, and the page says so.
  const silent = await open('?keys=1,2', () => {
    delete window.AudioContext;
  });
  await waitFor('the silent page loads', async () => (await stateOf(silent)) === 'ready', 20000);
  await silent.click('#start');
  await waitFor('the silent intro goes to graphics', () => inGraphics(silent), 10000);
  const note = await textOf(silent, '#note');
  check(/running silent, paced by the display/.test(note), 'the page says it runs silent', note);
  const frames = await silent.evaluate(() => window.zubPage.frames);
  await sleep(1000);
  const drawn = (await silent.evaluate(() => window.zubPage.frames)) - frames;
  check(drawn >= 20, 'the silent intro moves on with the display', `${drawn} pictures in a second`);
  await silent.close();

  // Offline: a first visit lets the service worker keep the page; then, with the network cut off (the
  // browser's offline mode, and the server answering nothing), the page loads and runs the intro.
  const visit = await open('');
  await waitFor('the service worker keeps the page', async () => visit.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    if (!registration || !registration.active || !navigator.serviceWorker.controller) return false;
    const cache = await caches.open('zub-page');
    return !!(await cache.match('zub.wasm')) && !!(await cache.match('zub.bin'));
  }), 20000);
  networkDown = true;
  await visit.setOfflineMode(true);
  visit.problems = [];
  await visit.goto(origin + '/index.html?keys=1,2', {waitUntil: 'load'});
  await waitFor('the page loads offline', async () => (await stateOf(visit)) === 'ready', 20000);
  await visit.click('#start');
  await waitFor('the intro runs offline', () => inGraphics(visit), 10000);
  check(visit.problems.length === 0, 'no console errors offline', visit.problems.join(' | '));
  await visit.close();
} catch (e) {
  check(false, 'the browser test ran', e.stack || String(e));
} finally {
  await browser.close();
  server.close();
}
process.exit(failures ? 1 : 0);
