// The scripted model of the stand-in: a scenario file decides each turn's streamed text, tool
// calls, extra events, delays and how the stream ends. The turn to play is the number of
// assistant messages after the conversation's last user message.
//
// Scenario file (JSON):
//   { "model": {"key", "name"},
//     "turns": [ TURN | [TURN alternatives, the first whose "if" holds] ],
//     "after": TURN }                       // played once the turns are used up
// TURN:
//   { "if": {"read": PATH} | {"notRead": PATH},
//     "status": 429, "body": {...},          // refuse the turn with this answer instead of a stream
//     "deltas": ["text", ...],              // streamed word by word as "delta" events
//     "toolCalls": [{"name", "arguments"}],  // arguments may use the templates below
//     "events": [{"event", "data"} | {"comment"} | {"raw"} | {"delayMs"}],  // after the deltas
//     "done": true,                         // send the final "done" event (default true)
//     "end": "close" | "hold",              // close the stream, or keep it open without data
//     "delayMs": 15 }                       // pause between events
// Templates in tool-call arguments (whole string or inside text):
//   {{hash:PATH}} the content hash of PATH from the conversation's latest read result of it,
//   {{content:PATH}} that read result's content, {{gap:PATH}} the line ends that leave one empty
//   line after that content, {{tree}} the top-level entries of the latest directory listing as a
//   Markdown list, {{project}} the open project's root.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export function loadScenarios(dir) {
  const scenarios = new Map();
  for (const name of fs.readdirSync(dir)) {
    if (!name.endsWith('.json')) continue;
    scenarios.set(name.slice(0, -5), JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8')));
  }
  return scenarios;
}

// What the conversation learned from the tool results so far.
function conversationFacts(messages) {
  const facts = { reads: new Map(), tree: null, project: '' };
  const lastUser = messages.findLastIndex((m) => m?.role === 'user');
  const userText = typeof messages[lastUser]?.content === 'string' ? messages[lastUser].content : '';
  facts.project = /^OPEN PROJECT: (.*)$/m.exec(userText)?.[1] ?? '';
  facts.userText = userText;
  facts.turn = messages.slice(lastUser + 1).filter((m) => m?.role === 'assistant').length;
  for (const m of messages) {
    if (m?.role !== 'tool' || typeof m.content !== 'string') continue;
    let value;
    try {
      value = JSON.parse(m.content);
    } catch {
      continue;
    }
    const results = Array.isArray(value) ? value : [value];
    for (const r of results) {
      if (r && typeof r === 'object' && typeof r.path === 'string' && typeof r.hash === 'string') facts.reads.set(r.path, r);
    }
    if (Array.isArray(value) && value.every((n) => n && typeof n === 'object' && 'type' in n && 'name' in n)) facts.tree = value;
  }
  return facts;
}

function treeList(tree) {
  if (!tree || tree.length === 0) return '- (the project is empty)';
  const lines = tree.slice(0, 40).map((n) => (n.type === 'directory' ? `- \`${n.name}/\`` : `- \`${n.name}\``));
  if (tree.length > 40) lines.push(`- … and ${tree.length - 40} more`);
  return lines.join('\n');
}

function fill(value, facts) {
  if (typeof value === 'string') {
    const whole = /^\{\{hash:(.+)\}\}$/.exec(value);
    if (whole) return facts.reads.get(whole[1])?.hash ?? null;
    return value.replace(/\{\{(hash|content|gap):([^}]+)\}\}|\{\{(tree|project)\}\}/g, (_, kind, p, bare) => {
      if (bare === 'tree') return treeList(facts.tree);
      if (bare === 'project') return facts.project;
      const read = facts.reads.get(p);
      const content = typeof read?.content === 'string' ? read.content : '';
      if (kind === 'hash') return read?.hash ?? '';
      if (kind === 'content') return content;
      // The line ends that put one empty line between the content and what follows it.
      return content === '' ? '' : content.endsWith('\n\n') ? '' : content.endsWith('\n') ? '\n' : '\n\n';
    });
  }
  if (Array.isArray(value)) return value.map((v) => fill(v, facts));
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v, facts)]));
  return value;
}

function holds(condition, facts) {
  if (!condition) return true;
  if ('read' in condition) return facts.reads.has(condition.read);
  if ('notRead' in condition) return !facts.reads.has(condition.notRead);
  return true;
}

// The scenario a scripted model plays: its own, unless the user's text asks for another with a
// [scenario:NAME] tag.
function chooseScenario(body, model) {
  const facts = conversationFacts(body.messages);
  const asked = /\[scenario:([\w-]+)\]/.exec(facts.userText)?.[1];
  return { name: asked ?? model?.scenario ?? 'default', facts };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// MODEL is the scripted model the server picked for the turn (none when the list is empty).
export async function runTurn({ req, res, body, model, scenarios, sendJson }) {
  const { name, facts } = chooseScenario(body, model);
  const scenario = scenarios.get(name);
  if (!scenario) return sendJson(res, 400, { error: `Unknown scenario: ${name}` });
  let turn = scenario.turns?.[facts.turn] ?? scenario.after ?? { deltas: ['There is nothing left to do.'] };
  if (Array.isArray(turn)) turn = turn.find((t) => holds(t.if, facts)) ?? { deltas: ['There is nothing left to do.'] };
  if (turn.status) return sendJson(res, turn.status, turn.body ?? {});

  let gone = false;
  res.on('close', () => (gone = true));
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
  const delay = turn.delayMs ?? 15;
  const send = async (text) => {
    if (gone) return;
    res.write(text);
    if (delay) await sleep(delay);
  };
  const event = (name, data) => send(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);

  let content = '';
  for (const delta of turn.deltas ?? []) {
    for (const piece of delta.match(/\S+\s*|\s+/g) ?? []) {
      content += piece;
      await event('delta', { text: piece });
    }
  }
  for (const extra of turn.events ?? []) {
    if ('delayMs' in extra) await sleep(extra.delayMs);
    else if ('comment' in extra) await send(`: ${extra.comment}\n\n`);
    else if ('raw' in extra) await send(extra.raw);
    else await event(extra.event, extra.data);
  }
  if (turn.done !== false) {
    const toolCalls = (turn.toolCalls ?? []).map((call) => ({
      id: `call_${crypto.randomBytes(8).toString('hex')}`,
      type: 'function',
      function: { name: call.name, arguments: JSON.stringify(fill(call.arguments ?? {}, facts)) },
    }));
    const inputTokens = Math.ceil(JSON.stringify(body.messages).length / 4);
    await event('done', {
      model: scenario.model ?? { key: body.model ?? 'standin-default', name: 'Stand-in' },
      message: { content: turn.content ?? content, toolCalls },
      usage: { inputTokens, outputTokens: Math.ceil(content.length / 4) + 12 * toolCalls.length, providerCostUsd: 0 },
    });
  }
  if (turn.end === 'hold') return; // the stream stays open until the client goes away
  res.end();
}
