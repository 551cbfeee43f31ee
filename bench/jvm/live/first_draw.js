// Opens the live page N times in headless Chromium (a fresh page each time)
// and prints the median time from the start of navigation until the page's
// first full draw (window.lumivaneFirstDraw: every plot and table filled once).
//   node first_draw.js URL N
'use strict';
const path = require('path');
// The page tests' headless Chromium: the machine's own, in a throw-away profile.
const { launch } = require(path.join(__dirname, '..', '..', '..', 'tests', 'jvm', 'client', 'page', 'browser.js'));

(async () => {
  const [url, n] = [process.argv[2], Number(process.argv[3] || 5)];
  const browser = await launch({ width: 1280, height: 900 });
  const ctx = browser.ctx;
  const times = [];
  try {
    for (let i = 0; i <= n; i++) {
      const page = await ctx.newPage();
      await page.goto(url);
      await page.waitForFunction(() => window.lumivaneFirstDraw !== undefined, null, { timeout: 60000 });
      const t = await page.evaluate(() => window.lumivaneFirstDraw);
      if (i > 0) times.push(t);  // the first run warms the browser's caches
      await page.close();
    }
  } finally {
    await browser.close();
  }
  times.sort((a, b) => a - b);
  console.log(times[Math.floor(times.length / 2)].toFixed(1));
})().catch(e => { console.error(e); process.exit(1); });
