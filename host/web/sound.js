// The audio thread's end of the page's sound: a queue of the machine's 48 kHz stereo frames (int16,
// interleaved), played out as they came. When the queue runs dry it plays silence and counts the frames
// it could not play. Every 16 blocks (43 ms) it reports how many frames it has played, so that the page
// can keep a small lead.
class ZubSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;  // frames of chunks[0] already played
    this.played = 0;
    this.short = 0;
    this.blocks = 0;
    this.port.onmessage = (e) => {
      if (e.data === 'flush') {
        this.chunks = [];
        this.offset = 0;
        this.played = 0;
      } else {
        this.chunks.push(e.data);
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    let i = 0;
    while (i < left.length && this.chunks.length) {
      const c = this.chunks[0];
      const frames = c.length / 2;
      while (i < left.length && this.offset < frames) {
        left[i] = c[2 * this.offset] / 32768;
        right[i] = c[2 * this.offset + 1] / 32768;
        ++i;
        ++this.offset;
      }
      if (this.offset === frames) {
        this.chunks.shift();
        this.offset = 0;
      }
    }
    this.played += i;
    if (i < left.length && this.played > 0) this.short += left.length - i;
    for (; i < left.length; ++i) left[i] = right[i] = 0;
    if (++this.blocks % 16 === 0) this.port.postMessage({played: this.played, short: this.short});
    return true;
  }
}
registerProcessor('zub-sound', ZubSound);
