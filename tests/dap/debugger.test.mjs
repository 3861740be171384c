// Drives the debug server of `emberhost script --debug` with the Debug Adapter Protocol
// client of @vscode/debugadapter-testsupport, as an editor would attach.
// EMBERHOST names the binary; EH_EMULATOR, when set, the command a cross build's
// programs run under.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import testsupport from '@vscode/debugadapter-testsupport';

const { DebugClient } = testsupport;
const EMBERHOST = process.env.EMBERHOST;
const EMULATOR = (process.env.EH_EMULATOR || '').split(' ').filter(Boolean);
// The program and arguments that run emberhost with these arguments.
const hostCommand = (args) =>
  EMULATOR.length ? [EMULATOR[0], [...EMULATOR.slice(1), EMBERHOST, ...args]] : [EMBERHOST, args];
const TIMEOUT = 10000;

// m.lua and main.lua: the lines the cases below name.
const MODULE = [
  'local M = {}',               // 1
  'function M.add(a, b)',       // 2
  '  local sum = a + b',        // 3
  '  return sum',               // 4
  'end',                        // 5
  'function M.fail(why)',       // 6
  '  error("boom: " .. why)',   // 7
  'end',                        // 8
  'return M',                   // 9
].join('\n');
const MAIN = [
  "local m = require 'm'",      // 1
  'local x = 1',                // 2
  'local y = m.add(x, 2)',      // 3
  'CoreHelper.Log("y=" .. y)', // 4
  'return 0',                   // 5
].join('\n');

function within(promise, what, ms = TIMEOUT) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]);
}

// Starts emberhost (by default `script --debug 0 --debug-wait main.lua`) in a folder of
// the given files and attaches a client to the port it logs.
// before(dir), when given, runs once the files are written.
async function start(files, args = ['script', '--debug', '0', '--debug-wait', 'main.lua'], { before } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'emberhost-dap-'));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  if (before) before(dir);
  const child = spawn(...hostCommand(args), { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const port = await within(new Promise((resolve, reject) => {
    const look = (data) => {
      output += data.toString();
      const m = output.match(/Debugger listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => reject(new Error(`emberhost exited (${code}): ${output}`)));
  }), 'the debug server to listen');
  const dc = new DebugClient('node', 'unused', 'emberhost');
  await dc.start(port);
  const outputs = [];
  dc.on('output', (e) => outputs.push(e.body.output));
  // Stops are queued from the start: one may come with the answer to configurationDone.
  const stops = [];
  const waiting = [];
  dc.on('stopped', (e) => (waiting.length ? waiting.shift()(e) : stops.push(e)));
  const nextStop = () => (stops.length ? Promise.resolve(stops.shift())
                                        : new Promise((resolve) => waiting.push(resolve)));
  const host = {
    dir, dc, child, exited, outputs, nextStop,
    file: (name) => fs.realpathSync(path.join(dir, name)),
    output: () => output,
    async stop() {
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return host;
}

// initialize, attach, the breakpoints and exception filters, configurationDone.
async function configure(h, { breakpoints = {}, filters = [] } = {}) {
  const init = await within(h.dc.initializeRequest({ adapterID: 'emberhost' }), 'initialize');
  assert.ok(init.body.supportsConfigurationDoneRequest);
  await h.dc.attachRequest({});
  for (const [file, bps] of Object.entries(breakpoints)) {
    const r = await h.dc.setBreakpointsRequest({ source: { path: h.file(file) }, breakpoints: bps });
    assert.equal(r.body.breakpoints.length, bps.length);
    assert.ok(r.body.breakpoints.every((b) => b.verified));
  }
  await h.dc.setExceptionBreakpointsRequest({ filters });
  await h.dc.configurationDoneRequest();
}

async function stopped(h, reason) {
  const e = await within(h.nextStop(), `a stop (${reason})`);
  assert.equal(e.body.reason, reason);
  const st = await h.dc.stackTraceRequest({ threadId: e.body.threadId });
  return { event: e, frames: st.body.stackFrames, top: st.body.stackFrames[0] };
}

async function locals(h, frameId) {
  const scopes = await h.dc.scopesRequest({ frameId });
  const scope = scopes.body.scopes.find((s) => s.name === 'Locals');
  const vars = await h.dc.variablesRequest({ variablesReference: scope.variablesReference });
  return { ref: scope.variablesReference, byName: Object.fromEntries(vars.body.variables.map((v) => [v.name, v.value])) };
}

test('a breakpoint in a module stops with its locals and the module path', async () => {
  const h = await start({ 'm.lua': MODULE, 'main.lua': MAIN });
  try {
    await configure(h, { breakpoints: { 'm.lua': [{ line: 4 }] } });
    const { top } = await stopped(h, 'breakpoint');
    assert.equal(top.source.path, h.file('m.lua'));
    assert.equal(top.line, 4);
    const { byName } = await locals(h, top.id);
    assert.deepEqual(byName, { a: '1', b: '2', sum: '3' });
    await h.dc.continueRequest({ threadId: 1 });
    assert.equal(await within(h.exited, 'the script to end'), 0);
  } finally {
    await h.stop();
  }
});

test('steps land on the right lines', async () => {
  const cases = [
    { name: 'stepIn enters the called function', at: ['main.lua', 3], step: 'stepIn', to: ['m.lua', 3] },
    { name: 'next stays in the frame', at: ['main.lua', 3], step: 'next', to: ['main.lua', 4] },
    { name: 'next goes on in the function', at: ['m.lua', 3], step: 'next', to: ['m.lua', 4] },
    { name: 'next at the return reaches the caller', at: ['m.lua', 4], step: 'next', to: ['main.lua', 4] },
    { name: 'stepOut returns to the caller', at: ['m.lua', 3], step: 'stepOut', to: ['main.lua', 4] },
  ];
  for (const c of cases) {
    const h = await start({ 'm.lua': MODULE, 'main.lua': MAIN });
    try {
      await configure(h, { breakpoints: { [c.at[0]]: [{ line: c.at[1] }] } });
      await stopped(h, 'breakpoint');
      await h.dc[`${c.step}Request`]({ threadId: 1 });
      const { top } = await stopped(h, 'step');
      assert.deepEqual([path.basename(top.source.path), top.line], c.to, c.name);
    } finally {
      await h.stop();
    }
  }
});

test('evaluate reads in the frame and setVariable changes a local', async () => {
  const h = await start({ 'm.lua': MODULE, 'main.lua': MAIN });
  try {
    await configure(h, { breakpoints: { 'm.lua': [{ line: 4 }] } });
    const { top } = await stopped(h, 'breakpoint');
    const cases = [
      { expression: 'a + b * 10', result: '21' },
      { expression: 'type(M)', result: '"nil"' },  // not visible here: a local of the chunk
      { expression: 'string.rep("x", 3)', result: '"xxx"' },
    ];
    for (const c of cases) {
      const r = await h.dc.evaluateRequest({ expression: c.expression, frameId: top.id, context: 'watch' });
      assert.equal(r.body.result, c.result, c.expression);
    }
    await assert.rejects(h.dc.evaluateRequest({ expression: 'nosuch.field', frameId: top.id }),
                         /attempt to index/);
    // An assignment in the debug console changes the local it names.
    await h.dc.evaluateRequest({ expression: 'sum = a * 7', frameId: top.id, context: 'repl' });
    assert.equal((await locals(h, top.id)).byName.sum, '7');
    const { ref } = await locals(h, top.id);
    const set = await h.dc.setVariableRequest({ variablesReference: ref, name: 'sum', value: '40 + 60' });
    assert.equal(set.body.value, '100');
    assert.equal((await locals(h, top.id)).byName.sum, '100');
    await h.dc.continueRequest({ threadId: 1 });
    assert.equal(await within(h.exited, 'the script to end'), 0);
    assert.match(h.output(), /y=100/);
    // The host log reached the client as well.
    for (let i = 0; i < 40 && !h.outputs.includes('y=100\n'); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(h.outputs.includes('y=100\n'), JSON.stringify(h.outputs));
  } finally {
    await h.stop();
  }
});

test('errors stop as the exception filters say', async () => {
  const caught = MODULE + '\n';
  const cases = [
    { name: 'uncaught error, uncaught filter', main: "local m = require 'm'\nm.fail('x')\n",
      filters: ['uncaught'], stops: true, line: 7 },
    { name: 'caught error, uncaught filter', main: "local m = require 'm'\nprint(pcall(m.fail, 'y'))\nreturn 0\n",
      filters: ['uncaught'], stops: false },
    { name: 'caught error, all errors', main: "local m = require 'm'\nprint(pcall(m.fail, 'z'))\nreturn 0\n",
      filters: ['all'], stops: true, line: 7 },
    { name: 'uncaught error, no filter', main: "local m = require 'm'\nm.fail('w')\n",
      filters: [], stops: false },
  ];
  for (const c of cases) {
    const h = await start({ 'm.lua': caught, 'main.lua': c.main });
    try {
      await configure(h, { filters: c.filters });
      if (c.stops) {
        const { event, top } = await stopped(h, 'exception');
        assert.match(event.body.text, /boom: /, c.name);
        assert.equal(path.basename(top.source.path), 'm.lua', c.name);
        assert.equal(top.line, c.line, c.name);
        await h.dc.continueRequest({ threadId: 1 });
      }
      await within(h.exited, `the script to end (${c.name})`);
    } finally {
      await h.stop();
    }
  }
});

test('log points print without stopping; conditions and hit counts choose the stop', async () => {
  const loop = 'local total = 0\nfor i = 1, 5 do\n  total = total + i\nend\nprint("total=" .. total)\nreturn 0\n';
  const cases = [
    { name: 'log point', bp: { line: 3, logMessage: 'i is {i}, total {total}' }, log: 'i is 2, total 1\n' },
    { name: 'condition', bp: { line: 3, condition: 'i == 3' }, i: '3' },
    { name: 'hit count', bp: { line: 3, hitCondition: '4' }, i: '4' },
    { name: 'hit count with an operator', bp: { line: 3, hitCondition: '% 2' }, i: '2' },
  ];
  for (const c of cases) {
    const h = await start({ 'main.lua': loop });
    let stops = 0;
    h.dc.on('stopped', () => { stops += 1; });
    try {
      await configure(h, { breakpoints: { 'main.lua': [c.bp] } });
      if (c.log) {
        assert.equal(await within(h.exited, c.name), 0);
        assert.equal(stops, 0, c.name);
        assert.ok(h.outputs.includes(c.log), `${c.name}: ${JSON.stringify(h.outputs)}`);
      } else {
        const { top } = await stopped(h, 'breakpoint');
        assert.equal((await locals(h, top.id)).byName.i, c.i, c.name);
      }
    } finally {
      await h.stop();
    }
  }
});

test('a client that goes resumes the game', async () => {
  const loop = 'local n = 0\nfor i = 1, 3 do\n  n = n + i\nend\nprint("n=" .. n)\nreturn 0\n';
  const cases = [
    { name: 'disconnect request', leave: (dc) => dc.disconnectRequest({}) },
    { name: 'connection dropped', leave: async (dc) => { dc.stopAdapter(); } },
  ];
  for (const c of cases) {
    const h = await start({ 'main.lua': loop });
    try {
      await configure(h, { breakpoints: { 'main.lua': [{ line: 3 }] } });
      await stopped(h, 'breakpoint');
      await c.leave(h.dc);
      assert.equal(await within(h.exited, c.name), 0, c.name);
      assert.match(h.output(), /n=6/, c.name);
    } finally {
      await h.stop();
    }
  }
});

test('pause stops a script that loops', async () => {
  const spin = 'local n = 0\nwhile true do\n  n = n + 1\nend\n';
  const h = await start({ 'main.lua': spin });
  try {
    await configure(h);
    await new Promise((r) => setTimeout(r, 200));
    await within(h.dc.pauseRequest({ threadId: 1 }), 'the answer to pause');
    const { top } = await stopped(h, 'pause');
    assert.equal(path.basename(top.source.path), 'main.lua');
    assert.ok([2, 3].includes(top.line), `line ${top.line}`);
    const threads = await h.dc.threadsRequest();
    assert.ok(threads.body.threads.length >= 1);
  } finally {
    await h.stop();
  }
});

test('breakpoints hold in the hotfix and main environments and across --watch reloads', async () => {
  const label = (v) => `local v = '${v}'\nreturn v\n`;
  const h = await start({
    'live/Hotfix/LuaHotfixMain.lua': "local stage = 'hotfix'\nhotfix:Complete(nil)\n",
    'live/game/label.lua': label('v1'),
    'live/LuaMain.lua': "local label = require 'game.label'\nMainValue = { Update = function(self) end }\n",
  }, ['run', '--scripts', 'live', '--data', 'data', '--watch', '--debug', '0', '--debug-wait']);
  try {
    await configure(h, { breakpoints: {
      'live/Hotfix/LuaHotfixMain.lua': [{ line: 2 }],
      'live/game/label.lua': [{ line: 2 }],
    } });
    const expectStop = async (file, name, value) => {
      const { top } = await stopped(h, 'breakpoint');
      assert.equal(top.source.path, h.file(file));
      assert.equal((await locals(h, top.id)).byName[name], value, `${file}: ${name}`);
      await h.dc.continueRequest({ threadId: 1 });
    };
    await expectStop('live/Hotfix/LuaHotfixMain.lua', 'stage', '"hotfix"');
    await expectStop('live/game/label.lua', 'v', '"v1"');
    fs.writeFileSync(path.join(h.dir, 'live/game/label.lua'), label('v2'));
    await expectStop('live/Hotfix/LuaHotfixMain.lua', 'stage', '"hotfix"');
    await expectStop('live/game/label.lua', 'v', '"v2"');
    h.child.kill('SIGTERM');
    assert.equal(await within(h.exited, 'the run to end'), 0);
  } finally {
    await h.stop();
  }
});

test('a breakpoint set while the game runs reaches a coroutine made before it', async () => {
  const main = [
    'local co = coroutine.wrap(function()',   // 1
    '  for i = 1, 100000 do',                 // 2
    '    local seen = i',                     // 3
    '    coroutine.yield()',                  // 4
    '  end',                                  // 5
    'end)',                                   // 6
    'for frame = 1, 600 do',                  // 7
    '  co()',                                 // 8
    '  coroutine.yield()',                    // 9
    'end',                                    // 10
    'return 0',                               // 11
  ].join('\n');
  const h = await start({ 'main.lua': main });
  try {
    await configure(h);
    await new Promise((r) => setTimeout(r, 300));  // frames go by with no breakpoint
    await h.dc.setBreakpointsRequest({ source: { path: h.file('main.lua') }, breakpoints: [{ line: 4 }] });
    const { top } = await stopped(h, 'breakpoint');
    assert.equal(top.line, 4);
    assert.ok(Number((await locals(h, top.id)).byName.seen) > 1);
  } finally {
    await h.stop();
  }
});

test('tables open into their fields and host objects into their properties', async () => {
  const main = 'local obj = SceneObject("probe")\nlocal t = { 10, 20, name = "x" }\nreturn 0\n';
  const h = await start({ 'main.lua': main });
  try {
    await configure(h, { breakpoints: { 'main.lua': [{ line: 3 }] } });
    const { top } = await stopped(h, 'breakpoint');
    const scopes = await h.dc.scopesRequest({ frameId: top.id });
    const scope = scopes.body.scopes.find((s) => s.name === 'Locals');
    const vars = (await h.dc.variablesRequest({ variablesReference: scope.variablesReference })).body.variables;
    const children = async (name) => {
      const v = vars.find((x) => x.name === name);
      assert.ok(v && v.variablesReference > 0, `${name} opens`);
      const r = await h.dc.variablesRequest({ variablesReference: v.variablesReference });
      return Object.fromEntries(r.body.variables.map((x) => [x.name, x.value]));
    };
    assert.deepEqual(await children('t'), { '[1]': '10', '[2]': '20', name: '"x"' });
    assert.equal((await children('obj')).Name, '"probe"');
  } finally {
    await h.stop();
  }
});

test('a quit signal ends a run that is stopped at a breakpoint', async () => {
  const h = await start({
    'live/Hotfix/LuaHotfixMain.lua': 'hotfix:Complete(nil)\n',
    'live/LuaMain.lua': 'local frames = 0\nMainValue = { Update = function(self)\n  frames = frames + 1\nend }\n',
  }, ['run', '--scripts', 'live', '--data', 'data', '--debug', '0', '--debug-wait']);
  try {
    await configure(h, { breakpoints: { 'live/LuaMain.lua': [{ line: 3 }] } });
    await stopped(h, 'breakpoint');
    h.child.kill('SIGTERM');
    assert.equal(await within(h.exited, 'the run to end'), 0);
  } finally {
    await h.stop();
  }
});

test('breakpoints are reached on either side of calls between files', async () => {
  const cases = [
    { name: 'after a call into a file without breakpoints returns',
      bps: { 'main.lua': [{ line: 4 }] }, stops: [['main.lua', 4]] },
    { name: 'in the callee, then back in the caller',
      bps: { 'main.lua': [{ line: 4 }], 'm.lua': [{ line: 3 }] }, stops: [['m.lua', 3], ['main.lua', 4]] },
    { name: 'in a function a host function calls back',
      bps: { 'm.lua': [{ line: 3 }] }, stops: [['m.lua', 3]],
      main: "local m = require 'm'\nlocal t = {}\ntable.sort({3, 1, 2}, function(a, b) t[#t + 1] = m.add(a, b) return a < b end)\nreturn 0\n" },
  ];
  for (const c of cases) {
    const h = await start({ 'm.lua': MODULE, 'main.lua': c.main || MAIN });
    try {
      await configure(h, { breakpoints: c.bps });
      for (const [file, line] of c.stops) {
        const { top } = await stopped(h, 'breakpoint');
        assert.deepEqual([path.basename(top.source.path), top.line], [file, line], c.name);
        await h.dc.continueRequest({ threadId: 1 });
        if (c.main) break;  // the callback runs again: one stop is enough
      }
      if (!c.main) assert.equal(await within(h.exited, c.name), 0, c.name);
    } finally {
      await h.stop();
    }
  }
});

test('a module from an archive is shown at the path the editor set its breakpoint on', async () => {
  const h = await start({
    'src/LuaMain.lua': 'MainValue = {}\n',
    'src/game/rules.lua': 'local answer = 42\nreturn { answer = answer }\n',
    'main.lua': "local rules = require 'game.rules'\nprint('answer ' .. rules.answer)\nreturn 0\n",
  }, ['script', '--package', 'pkg', '--debug', '0', '--debug-wait', 'main.lua'], {
    before: (dir) => {
      fs.mkdirSync(path.join(dir, 'pkg/assets'), { recursive: true });
      const pack = spawnSync(...hostCommand(['pack', path.join(dir, 'src'), path.join(dir, 'pkg/assets/luacode.assetpk')]));
      assert.equal(pack.status, 0, String(pack.stderr));
      fs.rmSync(path.join(dir, 'src/LuaMain.lua'));  // the archive, not the folder, has it now
    },
  });
  try {
    await configure(h, { breakpoints: { 'src/game/rules.lua': [{ line: 2 }] } });
    const { top } = await stopped(h, 'breakpoint');
    assert.equal(top.source.path, h.file('src/game/rules.lua'));
    assert.equal(top.line, 2);
    assert.equal((await locals(h, top.id)).byName.answer, '42');
  } finally {
    await h.stop();
  }
});

test('an error in a routine of the main script stops on the routine with its locals', async () => {
  const h = await start({
    'live/Hotfix/LuaHotfixMain.lua': 'hotfix:Complete(nil)\n',
    'live/LuaMain.lua': [
      'Routines.Start(function()',          // 1
      '  coroutine.yield(nil)',             // 2
      '  local reason = "bad state"',       // 3
      '  error("routine failed: " .. reason)', // 4
      'end)',                               // 5
      'MainValue = { Update = function(self) end }',
    ].join('\n'),
  }, ['run', '--scripts', 'live', '--data', 'data', '--debug', '0', '--debug-wait']);
  try {
    await configure(h, { filters: ['uncaught'] });
    const { event, top } = await stopped(h, 'exception');
    assert.match(event.body.text, /routine failed: bad state/);
    assert.equal(event.body.threadId, 2);
    assert.deepEqual([path.basename(top.source.path), top.line], ['LuaMain.lua', 4]);
    assert.equal((await locals(h, top.id)).byName.reason, '"bad state"');
    const r = await h.dc.evaluateRequest({ expression: 'reason .. "!"', frameId: top.id });
    assert.equal(r.body.result, '"bad state!"');
    await h.dc.continueRequest({ threadId: 2 });
    h.child.kill('SIGTERM');
    assert.equal(await within(h.exited, 'the run to end'), 0);
  } finally {
    await h.stop();
  }
});

test('breakpoints given as lines alone, as older clients send them', async () => {
  const h = await start({ 'm.lua': MODULE, 'main.lua': MAIN });
  try {
    await within(h.dc.initializeRequest({ adapterID: 'emberhost' }), 'initialize');
    const r = await h.dc.setBreakpointsRequest({ source: { path: h.file('m.lua') }, lines: [4] });
    assert.deepEqual(r.body.breakpoints.map((b) => b.line), [4]);
    await h.dc.configurationDoneRequest();
    const { top } = await stopped(h, 'breakpoint');
    assert.deepEqual([path.basename(top.source.path), top.line], ['m.lua', 4]);
  } finally {
    await h.stop();
  }
});

test('an error raised through a host call stops once', async () => {
  const cases = [
    { name: 'a hook the host calls', line: 3, main: [
      'local Comp = {}',
      'function Comp:Awake()',
      '  error("host call failed")',
      'end',
      'local obj = SceneObject("probe")',
      'obj:AddComponent(Comp)',
      'return 0',
    ] },
    { name: 'a callback whose error comes back to the caller', line: 2, main: [
      'local function key(v)',
      '  error("host call failed")',
      'end',
      'CollectionsHelper.MaxElement({ 1, 2 }, key)',
      'return 0',
    ] },
  ];
  for (const c of cases) await stopsOnce(c);
});

async function stopsOnce(c) {
  const h = await start({ 'main.lua': c.main.join('\n') });
  let stops = 0;
  h.dc.on('stopped', () => { stops += 1; });
  try {
    await configure(h, { filters: ['uncaught'] });
    const { event, top } = await stopped(h, 'exception');
    assert.match(event.body.text, /host call failed/, c.name);
    assert.equal(top.line, c.line, c.name);
    await h.dc.continueRequest({ threadId: event.body.threadId });
    await within(h.exited, `the script to end (${c.name})`);
    assert.equal(stops, 1, c.name);
  } finally {
    await h.stop();
  }
}
