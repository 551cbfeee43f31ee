// The live page's incident views as a user sees them in headless Chromium:
// the deadlock banner, the busiest-threads table, a thread's stack after a
// click on its row (and each of the two "twin" rows' after a click on it),
// and the flame graph the Profile button draws, as one JSON line for the
// Java driver.
//   node incident_page.js URL THREAD METHOD
'use strict';
const { launch, report } = require('./browser');

async function main() {
  const [url, thread, method] = process.argv.slice(2);
  const browser = await launch();
  try {
    const page = await browser.ctx.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(e.message));
    await page.goto(url);
    await page.waitForSelector('#deadlock-banner:not([hidden])', { timeout: 60000 });
    const banner = await page.textContent('#deadlock-banner');
    // The second ask of /api/top has an interval to rank.
    await page.waitForSelector('#top-table tbody tr', { timeout: 60000 });
    const top = await page.evaluate(() => Array.from(document.querySelectorAll('#top-table tbody tr'))
      .map(tr => Array.from(tr.querySelectorAll('td')).map(td => td.textContent)));
    // A click on a row, the stack view emptied first so that the text read is that click's answer.
    const stackOf = async selector => {
      await page.evaluate(() => { document.getElementById('stack-text').textContent = ''; });
      await page.click(selector);
      await page.waitForFunction(() => !document.getElementById('stack-view').hidden &&
                                 document.getElementById('stack-text').textContent.length > 0, null, { timeout: 30000 });
      return { title: await page.textContent('#stack-title'), text: await page.textContent('#stack-text') };
    };
    const row = await page.$eval('#threads-table tbody tr[data-thread="' + thread + '"]', tr => tr.getAttribute('data-thread-id'));
    const clicked = await stackOf('#threads-table tbody tr[data-thread="' + thread + '"]');
    const stackTitle = clicked.title;
    const stack = clicked.text;
    // Two threads of one name: each row clicked, by its place in the table.
    const twins = [];
    const twinRows = await page.$$eval('#threads-table tbody tr[data-thread="twin"]', trs => trs.map(tr => ({
      id: tr.getAttribute('data-thread-id'), owns: tr.querySelectorAll('td')[2].textContent })));
    for (let i = 0; i < twinRows.length; i++) {
      const s = await stackOf('#threads-table tbody tr[data-thread="twin"] >> nth=' + i);
      twins.push(Object.assign({}, twinRows[i], { stack: s.text }));
    }
    await page.click('#profile-button');
    await page.waitForFunction(() => window.lumivaneFlame && window.lumivaneFlame.state.drawn.length > 0, null,
                               { timeout: 60000 });
    const summary = await page.textContent('#profile-summary');
    const drawn = await page.evaluate(m => window.lumivaneFlame.state.drawn.filter(d => d.name === m)
      .map(d => d.value / window.lumivaneFlame.root.value), method);
    report({ step: 'incident', banner, top, row, stackTitle, stack, twins, summary, drawn, errors });
  } finally {
    await browser.close();
  }
}

main().catch(e => { report({ step: 'error', message: String(e && e.stack || e) }); process.exit(1); });
