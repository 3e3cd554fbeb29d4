// The page around the web front end: the button that starts it, the sound graph, the canvas, the
// dialogue's answers as buttons, pause, mute, back to the intro, the module picker and drop, full screen,
// the address's options (keys=, start=1, module=), and the service worker that keeps it for offline use.
'use strict';
(function () {
  const kRate = 48000;
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const context2d = canvas.getContext('2d', {alpha: false});
  const overlay = $('start'), again = $('again'), statusLine = $('status'), note = $('note');
  const pauseButton = $('pause'), muteButton = $('mute'), stopButton = $('stop'), answers = $('answers');
  const params = new URLSearchParams(location.search);
  const keys = params.get('keys') || '';

  // What the page is doing, for anyone who looks (the browser tests do).
  const page = window.zubPage = {state: 'loading', sound: null, frames: 0, rows: 0, row: null, message: '',
                                 intro: null, prompt: 0, paused: false, muted: false, running: ''};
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
      const gain = new GainNode(context, {gain: page.muted ? 0 : 1});
      node.connect(analyser).connect(gain).connect(context.destination);
      await Promise.race([context.resume(), timeout(2000)]);
      if (context.state !== 'running') throw new Error('the browser did not let it start');
      sound = {context, node, gain, pushed: 0, played: 0, short: 0, reportedAt: context.currentTime};
      node.port.onmessage = (e) => {
        sound.played = e.data.played;
        sound.short = e.data.short;
        sound.reportedAt = context.currentTime;
      };
      page.sound = {context, analyser, shortFrames: () => sound.short, played: () => sound.played};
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
    // Straight from the program's memory, with no copy: a view on it, made again when the picture moves
    // or the memory grows (which gives it a new buffer).
    if (!picture || picture.data.buffer !== zub.HEAPU8.buffer || picture.data.byteOffset !== rgba ||
        picture.width !== width || picture.height !== height)
      picture = new ImageData(new Uint8ClampedArray(zub.HEAPU8.buffer, rgba, width * height * 4), width, height);
    context2d.putImageData(picture, 0, 0);
    ++page.frames;
  }
  const kCards = {1: 'Sound Blaster', 2: 'Gravis Ultrasound'};
  const hex = (n) => '$' + n.toString(16).toUpperCase().padStart(3, '0');
  const hooks = {
    // The dialogue's question on the screen: its answers as buttons that type the key.
    prompt(question) {
      page.prompt = question;
      answers.replaceChildren();
      const choices = question === 1 ? [['1', 'Sound Blaster'], ['2', 'Gravis Ultrasound']]
                    : question === 2 ? [...'12345678'].map((k) => [k, hex(0x200 + 16 * Number(k))]) : [];
      if (choices.length) {
        const ask = document.createElement('p');
        ask.textContent = question === 1 ? 'Pick a source:' : 'Choose your port number:';
        answers.append(ask);
      }
      for (const [key, label] of choices) {
        const b = document.createElement('button');
        b.textContent = `${key} ${label}`;
        b.dataset.key = key;
        b.addEventListener('click', (e) => {
          e.currentTarget.blur();
          typeKey(key.charCodeAt(0));
        });
        answers.append(b);
      }
      answers.hidden = !choices.length;
    },
    introStatus(status) {
      const before = page.intro;
      page.intro = status;
      if (before && before.card === status.card && before.port === status.port) return;  // the row alone
      const card = kCards[status.card];
      $('card').textContent = card ? `The intro plays on the ${card} at ${hex(status.port)}.` : '';
    },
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
      setPaused(false);
      setState('running');
      flushSound();
      try {
        await job();
      } catch (e) {
        console.error(e);
        say('the run failed: ' + e);
      }
      running = false;
      page.running = '';
      hooks.prompt(0);
      pauseButton.disabled = true;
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
    page.running = 'intro';
    page.intro = null;
    $('card').textContent = '';
    pauseButton.disabled = false;
    stopButton.disabled = false;
    stopButton.textContent = 'restart the intro';
    say('');
    const code = await zub.ccall('zub_run_intro', 'number', ['string', 'string', 'number'],
                                 ['/ZUB.EXE', keys, sound ? 1 : 0], {async: true});
    const message = lastMessage();
    if (message) say('zub: ' + message);
    else if (code !== 0 && code !== 130) say(`zub: exit code ${code}`);
    else if (code === 0) say('zub: the end. Play it again, or drop a module on the page.');
  }

  async function runModule(name, bytes) {
    currentName = name;
    page.running = 'module';
    pauseButton.disabled = false;
    stopButton.disabled = false;
    stopButton.textContent = 'back to the intro';
    page.row = null;
    page.rows = 0;
    zub.FS.writeFile('/module.mod', bytes);
    say(name + ': loading');
    await zub.ccall('zub_run_module', 'number', ['string', 'string', 'number', 'string'],
                    ['/module.mod', $('device').value, sound ? 1 : 0, name.split('/').pop()], {async: true});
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
    // A name that is no proper escape (100%.mod) is shown as it stands.
    const last = url.pathname.split('/').pop();
    let name = last;
    try {
      name = decodeURIComponent(last);
    } catch (e) {
      name = last;
    }
    name = name || address;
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
      say(file.name + ': press start');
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
  // Keys (a typed key, a tap) into the machine; one during a pause ends it, so that what it asks for happens.
  function typeKey(code) {
    if (!running) return;
    if (page.paused) setPaused(false);
    zub._zub_type(code);
  }
  function setPaused(paused) {
    if (paused && !running) return;
    page.paused = paused;
    if (zub) zub._zub_pause(paused ? 1 : 0);
    if (sound) {
      if (paused) sound.context.suspend();
      else sound.context.resume();
    }
    pauseButton.textContent = paused ? 'resume' : 'pause';
    document.body.dataset.paused = paused ? '1' : '';
  }
  function setMuted(muted) {
    page.muted = muted;
    if (sound) sound.gain.gain.value = muted ? 0 : 1;
    muteButton.textContent = muted ? 'unmute' : 'mute';
  }
  // The page's own keys go no further: the machine takes any other key as the program's.
  window.addEventListener('keydown', (e) => {
    const mine = e.key === 'F11' || e.key === 'F8' || e.key === 'F9' ||
                 (e.key === 'Pause' && !e.ctrlKey) || (e.key === ' ' && page.running === 'module');
    if (!mine || e.altKey || e.metaKey || (e.ctrlKey && e.key !== 'F11')) return;
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.repeat) return;
    if (e.key === 'F11') toggleFullscreen();
    else if (e.key === 'F9') setMuted(!page.muted);
    else setPaused(!page.paused);
  }, true);
  overlay.addEventListener('click', () => start());
  for (const [button, act] of [[pauseButton, () => setPaused(!page.paused)], [muteButton, () => setMuted(!page.muted)],
                               [stopButton, () => switchTo(runIntro)]]) {
    button.addEventListener('click', (e) => {
      e.currentTarget.blur();
      act();
    });
  }
  // A tap on the picture is a key: the next scene (the dialogue waits for its answers, as it does for keys).
  canvas.addEventListener('click', () => {
    if (!running) return;
    if (page.paused) setPaused(false);
    else if (!page.prompt) typeKey(32);
  });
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
    if (location.protocol === 'file:') {
      setState('failed');
      say('Opened from disk, the page cannot load its program (the browser does not let a file fetch ' +
          'another). Serve the folder over http and open that address: scripts/web does, or ' +
          '"python3 -m http.server" in the folder, then http://127.0.0.1:8000/.');
      return;
    }
    // Kept for offline use once seen (where the browser allows service workers: https or this machine).
    if ('serviceWorker' in navigator && window.isSecureContext) {
      navigator.serviceWorker.register('sw.js').catch((e) => console.warn('no offline copy: ' + e.message));
    }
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
    overlay.focus();
  }
  load();
})();
