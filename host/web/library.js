// What the web front end's C++ calls on the page: the hooks of the page object handed to createZub as
// `zubPage` (page.js), and the one way the program gives the browser the thread.
mergeInto(LibraryManager.library, {
  zub_js_present: function (rgba, width, height) {
    Module.zubPage.present(rgba, width, height);
  },
  zub_js_audio: function (stereo, frames) {
    Module.zubPage.audio(HEAP16.subarray(stereo >> 1, (stereo >> 1) + frames * 2));
  },
  zub_js_audio_queued: function () {
    return Module.zubPage.queued();
  },
  zub_js_module_status: function (position, songLength, row, pattern, elapsedMs, totalMs) {
    Module.zubPage.moduleStatus({position, songLength, row, pattern, elapsedMs, totalMs});
  },
  zub_js_prompt: function (question) {
    Module.zubPage.prompt(question);
  },
  zub_js_intro_status: function (card, port, position, row) {
    Module.zubPage.introStatus({card, port, position, row});
  },
  // Unwinds the program's stack, and rewinds it after `ms` milliseconds, or at the display's next frame
  // when `ms` is negative.
  zub_js_yield__deps: ['$Asyncify'],
  zub_js_yield: function (ms) {
    Asyncify.handleSleep(function (wakeUp) {
      if (ms < 0) {
        requestAnimationFrame(function () { wakeUp(); });
      } else {
        setTimeout(function () { wakeUp(); }, ms);
      }
    });
  },
});
