// The alternative the program is measured against: a script that drives Chromium through
// Playwright, doing the same lookup and click on the same page from the same server.
// Usage: node peer.mjs latency|memory|sites|long PORT [N [EVERY]]; N clicks to time or to watch memory
// over; prints "FIGURE key value" lines (long: "SAMPLE" lines).
import { chromium } from 'playwright-core';
import { readFileSync, readdirSync } from 'node:fs';

const [mode, port, count] = process.argv.slice(2);
const runs = Number(count || 1000);

function figure(key, value) {
    console.log(`FIGURE ${key} ${value}`);
}

function percentile(samples, fraction) {
    const sorted = [...samples].sort((a, b) => a - b);
    const rank = Math.min(sorted.length, Math.max(1, Math.ceil(fraction * sorted.length)));
    return sorted[rank - 1];
}

// Proportional set size of this process and all its descendants, in MiB.
function treePssMiB(root) {
    const parent = new Map();
    for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
            parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
        } catch { /* gone */ }
    }
    const members = [root];
    for (let i = 0; i < members.length; ++i)
        for (const [pid, ppid] of parent) if (ppid === members[i]) members.push(pid);
    let kib = 0;
    for (const pid of members) {
        try {
            const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m);
            if (m) kib += Number(m[1]);
        } catch { /* gone */ }
    }
    return kib / 1024;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/big`, { waitUntil: 'load' });
    const clickOnce = () => page.evaluate((key) => {
        const target = document.all.item(key);
        if (!target || typeof target.click !== 'function') return 'none';
        target.click();
        return 'clicked';
    }, 'Update2');
    // A click that returns once the server has counted it (or after 2 s), so that clicks never
    // outrun the network; it counts its successes, and tells the server's count since it began.
    const countedClicks = async () => {
        const count = async () =>
            Number(await (await fetch(`http://127.0.0.1:${port}/count`)).text());
        const before = await count();
        const click = async () => {
            if ((await clickOnce()) === 'clicked') ++click.successes;
            const start = Date.now();
            while ((await count()) - before < click.successes && Date.now() - start < 2000)
                await sleep(1);
        };
        click.successes = 0;
        click.counted = async () => (await count()) - before;
        return click;
    };
    if (mode === 'latency') {
        for (let i = 0; i < 20; ++i) await clickOnce();
        const ms = [];
        let successes = 0;
        for (let i = 0; i < runs; ++i) {
            const start = process.hrtime.bigint();
            const answer = await clickOnce();
            ms.push(Number(process.hrtime.bigint() - start) / 1e6);
            if (answer === 'clicked') ++successes;
        }
        figure('peer_latency_median_ms', percentile(ms, 0.5));
        figure('peer_latency_p99_ms', percentile(ms, 0.99));
        figure('peer_latency_successes', successes);
    } else if (mode === 'memory') {
        await sleep(3000);
        figure('peer_pss_big_mib', treePssMiB(process.pid));
        // Growth as the program's is measured: after the heaps have settled, over `runs` clicks,
        // each one counted by the server before the next.
        const click = await countedClicks();
        for (let i = 0; i < Math.max(200, runs / 5); ++i) await click();
        await sleep(3000);
        const settled = treePssMiB(process.pid);
        for (let i = 0; i < runs; ++i) await click();
        await sleep(3000);
        figure('peer_pss_growth_per_10k_mib', (treePssMiB(process.pid) - settled) * 10000 / runs);
    } else if (mode === 'sites') {
        // Five sites as five pages of one browser context, each with the 10,000-element page.
        for (let i = 1; i < 5; ++i)
            await (await browser.newPage()).goto(`http://127.0.0.1:${port}/big`, { waitUntil: 'load' });
        await sleep(3000);
        figure('peer_sites5_pss_mib', treePssMiB(process.pid));
    } else if (mode === 'long') {
        // The long soak's loop: click, wait until the server has counted the click, and sample
        // the tree's memory and the count every `every` clicks, as "SAMPLE clicks MiB counted
        // successes".
        const every = Number(process.argv[5] || 5000);
        const click = await countedClicks();
        for (let i = 0; ; ++i) {
            if (i % every === 0) {
                await sleep(1000);
                const mib = treePssMiB(process.pid).toFixed(1);
                console.log(`SAMPLE ${i} ${mib} ${await click.counted()} ${click.successes}`);
                console.error(`${i} clicks, ${mib} MiB`);
            }
            if (i === runs) break;
            await click();
        }
    } else {
        throw new Error(`unknown mode ${mode}`);
    }
} finally {
    await browser.close();
}
