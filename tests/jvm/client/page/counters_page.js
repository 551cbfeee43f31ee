// The live page's native memory section as a user sees it in headless
// Chromium, once it lists categories: the source and message lines, the
// column heads and every row's cells, as one JSON line for the Java driver.
//   node counters_page.js URL
'use strict';
const { launch, report } = require('./browser');

async function main() {
  const [url] = process.argv.slice(2);
  const browser = await launch();
  try {
    const page = await browser.ctx.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await page.goto(url);
    // The page asks for the categories every fifth poll: the first may come before the first sample.
    await page.waitForSelector('#counters-table tbody tr[data-category]', { timeout: 60000 });
    const section = await page.evaluate(() => ({
      source: document.getElementById('counters-source').textContent,
      sourceShown: document.getElementById('counters-source').offsetParent !== null,
      message: document.getElementById('counters-message').textContent,
      heads: Array.from(document.querySelectorAll('#counters-table thead th')).map(th => th.textContent),
      rows: Array.from(document.querySelectorAll('#counters-table tbody tr')).map(tr => ({
        name: tr.getAttribute('data-category'), cells: Array.from(tr.querySelectorAll('td')).map(td => td.textContent) }))
    }));
    report({ step: 'counters', section, errors });
  } finally {
    await browser.close();
  }
}

main().catch(e => { report({ step: 'error', message: String(e && e.stack || e) }); process.exit(1); });
