// The page around the web front end: the click that starts it, the sound graph, the canvas, the module
// picker and drop, full screen, and the address's options (keys=, start=1, module=).
'use strict';
(function () {
  const kRate = 48000;
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const context2d = canvas.getContext('2d', {alpha: false});
  const overlay = $('overlay'), again = $('again'), statusLine = $('status'), note = $('note');
  const params = new URLSearchParams(location.search);
  const keys = params.get('keys') || '';

  // What the page is doing, for anyone who looks (the browser tests do).
  const page = window.zubPage = {state: 'loading', sound: null, frames: 0, rows: 0, row: null, message: ''};
  function setState(s) {
    page.state = s;
    document.body.dataset.state = s;
  }
  function say(text) {
    statusLine.textContent = text;
  }

  // --- sound: the machine's frames go to the audio thread (sound.js), which tells how far it has played ---
  let sound = null;

  function timeout(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Starts Web Audio at 48 kHz; returns why it could not, or '' when it runs.
  async function startSound(context) {
    try {
      context = context || new AudioContext({sampleRate: kRate, latencyHint: 'interactive'});
    } catch (e) {
      return 'Web Audio did not start: ' + e.message;
    }
    try {
      if (!context.audioWorklet) throw new Error('the page is not in a secure context (https or localhost)');
      await context.audioWorklet.addModule('sound.js');
      const node = new AudioWorkletNode(context, 'zub-sound',
                                        {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
      const analyser = new AnalyserNode(context, {fftSize: 2048});
      node.connect(analyser).connect(context.destination);
      await Promise.race([context.resume(), timeout(2000)]);
      if (context.state !== 'running') throw new Error('the browser did not let it start');
      sound = {context, node, pushed: 0, played: 0, short: 0, reportedAt: context.currentTime};
      node.port.onmessage = (e) => {
        sound.played = e.data.played;
        sound.short = e.data.short;
        sound.reportedAt = context.currentTime;
      };
      page.sound = {context, analyser, shortFrames: () => sound.short};
      return '';
    } catch (e) {
      context.close();
      return e.message;
    }
  }

  function flushSound() {
    if (!sound) return;
    sound.node.port.postMessage('flush');
    sound.pushed = sound.played = 0;
    sound.reportedAt = sound.context.currentTime;
  }

  // --- the hooks the C++ front end calls (library.js) ---
  // The latest picture, drawn once per display frame (the machine's 70 Hz retrace outruns most displays).
  let picture = null, shown = null, drawing = false;
  function draw() {
    drawing = false;
    const {rgba, width, height} = shown;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    if (!picture || picture.width !== width || picture.height !== height) picture = new ImageData(width, height);
    picture.data.set(zub.HEAPU8.subarray(rgba, rgba + width * height * 4));
    context2d.putImageData(picture, 0, 0);
    ++page.frames;
  }
  const hooks = {
    present(rgba, width, height) {
      shown = {rgba, width, height};
      if (!drawing) requestAnimationFrame(draw);
      drawing = true;
    },
    audio(stereo) {
      const copy = new Int16Array(stereo);
      sound.pushed += copy.length / 2;  // before the transfer empties it
      sound.node.port.postMessage(copy, [copy.buffer]);
    },
    // Frames sent that the speaker has not played: the last report, less what played since.
    queued() {
      if (!sound) return -1;
      const since = (sound.context.currentTime - sound.reportedAt) * kRate;
      return Math.max(0, Math.round(sound.pushed - sound.played - since));
    },
    moduleStatus(status) {
      page.row = status;
      ++page.rows;
      const clock = (ms) => {
        const s = Math.max(0, ms / 1000);
        return Math.floor(s / 60) + ':' + (s % 60).toFixed(1).padStart(4, '0');
      };
      const total = status.totalMs ? ' / ' + clock(status.totalMs) : '';
      say(`${currentName}: position ${status.position}/${status.songLength}  row ${status.row}  ` +
          `pattern ${status.pattern}  ${clock(status.elapsedMs)}${total}`);
    },
  };

  // --- runs: one at a time; a new one breaks the one in progress and starts when it has ended ---
  let zub = null;
  let chain = Promise.resolve();
  let running = false;
  let latest = 0;
  let currentName = '';

  function switchTo(job) {
    const me = ++latest;
    if (running) zub._zub_break();  // not through ccall: that would take it for part of the suspended run
    chain = chain.then(async () => {
      if (me !== latest) return;
      running = true;
      again.hidden = true;
      setState('running');
      flushSound();
      try {
        await job();
      } catch (e) {
        console.error(e);
        say('the run failed: ' + e);
      }
      running = false;
      if (me === latest) {
        setState('ended');
        again.hidden = false;
      }
    });
  }

  function lastMessage() {
    page.message = zub.ccall('zub_message', 'string', [], []);
    return page.message;
  }

  async function runIntro() {
    currentName = 'zub';
    say('');
    const code = await zub.ccall('zub_run_intro', 'number', ['string', 'string', 'number'],
                                 ['/ZUB.EXE', keys, sound ? 1 : 0], {async: true});
    const message = lastMessage();
    if (message) say('zub: ' + message);
    else if (code !== 0 && code !== 130) say(`zub: exit code ${code}`);
  }

  async function runModule(name, bytes) {
    currentName = name;
    page.row = null;
    page.rows = 0;
    zub.FS.writeFile('/module.mod', bytes);
    say(name + ': loading');
    await zub.ccall('zub_run_module', 'number', ['string', 'string', 'number'],
                    ['/module.mod', $('device').value, sound ? 1 : 0], {async: true});
    const message = lastMessage();
    if (message) say(`${name}: ${message}`);
    else if (page.row) say(statusLine.textContent + '  (ended)');
  }

  // --- starting ---
  let started = false;
  let pending = null;  // a module chosen before the start

  async function start(context) {
    if (started || !zub) return;
    started = true;
    overlay.hidden = true;
    const why = await startSound(context);
    if (why) note.textContent = `No sound (${why}): running silent, paced by the display.`;
    if (pending) {
      const {name, bytes} = pending;
      pending = null;
      switchTo(() => runModule(name, bytes));
    } else if (params.get('module')) {
      playModuleFromAddress(params.get('module'));
    } else {
      switchTo(runIntro);
    }
  }

  async function playModuleFromAddress(address) {
    let url;
    try {
      url = new URL(address, location.href);
    } catch (e) {
      url = null;
    }
    // Only this site's files: the address must not make the page fetch from elsewhere.
    if (!url || url.origin !== location.origin) {
      say(`${address}: not a file of this site`);
      setState('ended');
      again.hidden = false;
      return;
    }
    const name = decodeURIComponent(url.pathname.split('/').pop()) || address;
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
      const bytes = new Uint8Array(await response.arrayBuffer());
      switchTo(() => runModule(name, bytes));
    } catch (e) {
      say(`${name}: cannot fetch (${e.message})`);
      setState('ended');
      again.hidden = false;
    }
  }

  async function chooseModule(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (!started) {
      pending = {name: file.name, bytes};
      say(file.name + ': click to start');
      return;
    }
    switchTo(() => runModule(file.name, bytes));
  }

  // --- the page's controls ---
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('screen').requestFullscreen().catch((e) => say('no full screen: ' + e.message));
  }
  $('full').addEventListener('click', (e) => {
    e.currentTarget.blur();  // keys belong to the machine, not to the button
    toggleFullscreen();
  });
  window.addEventListener('keydown', (e) => {
    if (e.key === 'F11') {
      e.preventDefault();
      toggleFullscreen();
    }
  }, true);
  overlay.addEventListener('click', () => start());
  again.addEventListener('click', (e) => {
    e.currentTarget.blur();
    switchTo(runIntro);
  });
  $('file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    e.target.blur();
    if (file) chooseModule(file);
  });
  $('device').addEventListener('change', (e) => e.target.blur());
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) chooseModule(file);
  });

  // --- loading: the program and its own file ---
  async function load() {
    try {
      const [instance, response] = await Promise.all([createZub({zubPage: hooks}), fetch('zub.bin')]);
      if (!response.ok) throw new Error(`zub.bin: ${response.status} ${response.statusText}`);
      instance.FS.writeFile('/ZUB.EXE', new Uint8Array(await response.arrayBuffer()));
      zub = instance;
    } catch (e) {
      setState('failed');
      say('cannot load the page: ' + e.message);
      return;
    }
    setState('ready');
    if (params.get('start') === '1') {
      // Without a click only where the browser lets sound start by itself.
      const context = new AudioContext({sampleRate: kRate, latencyHint: 'interactive'});
      await Promise.race([context.resume(), timeout(300)]);
      if (context.state === 'running') return start(context);
      context.close();
    }
    overlay.hidden = false;
  }
  load();
})();
