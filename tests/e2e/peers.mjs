// Real peers for the end-to-end runs in normal mode, started from
// tests/fixtures on loopback: a throwaway CA, Dovecot (IMAP), the aiosmtpd
// submission server, GNOME Keyring on a private session bus and the
// chat-completion peer of the assistant's tests.
import { execFileSync, spawn } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { Skip } from './harness.mjs';

const fixtures = fileURLToPath(new URL('../fixtures/', import.meta.url));

// Dovecot refuses to access mail as root; any plain uid works without a passwd entry.
const kMailUid = 5000;

export const mailUser = { name: 'alice', password: 'alice-secret-1', address: 'alice@localhost' };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(probe, what, timeout = 15000) {
  const end = Date.now() + timeout;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`${what} did not start`);
    await sleep(20);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The first line a server sends on a plain connection, or '' when it sends none in time. */
function greeting(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    let text = '';
    const done = (value) => {
      socket.destroy();
      resolve(value);
    };
    socket.setTimeout(2000, () => done(''));
    socket.on('error', () => done(''));
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.split('\n')[0]);
    });
  });
}

/** A CA and a certificate for localhost and 127.0.0.1 signed by it (P-256: made in milliseconds). */
export function makeCA(dir) {
  const run = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ca = { caFile: join(dir, 'ca.pem'), certFile: join(dir, 'server.pem'), keyFile: join(dir, 'server.key') };
  run(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout',
    join(dir, 'ca.key'), '-out', ca.caFile, '-days', '3', '-subj', '/CN=Quorvel Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', ca.keyFile,
    '-out', join(dir, 'server.csr'), '-subj', '/CN=localhost']);
  writeFileSync(join(dir, 'server.ext'), 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n'
    + 'extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n');
  run(['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', ca.caFile, '-CAkey', join(dir, 'ca.key'),
    '-CAcreateserial', '-out', ca.certFile, '-days', '3', '-extfile', join(dir, 'server.ext')]);
  return ca;
}

function chownTree(path) {
  chownSync(path, kMailUid, kMailUid);
  for (const entry of readdirSync(path, { withFileTypes: true })) {
    const child = join(path, entry.name);
    if (entry.isDirectory()) chownTree(child);
    else chownSync(child, kMailUid, kMailUid);
  }
}

function stopper(child) {
  return async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };
}

export async function startDovecot(dir, ca) {
  // Dovecot's auth and mail processes run as other users: they must reach the folder.
  mkdirSync(dir, { recursive: true, mode: 0o755 });
  const maildir = join(dir, 'mail', mailUser.name);
  for (const sub of ['cur', 'new', 'tmp']) mkdirSync(join(maildir, sub), { recursive: true });
  writeFileSync(join(dir, 'passwd'), `${mailUser.name}:{PLAIN}${mailUser.password}\n`, { mode: 0o644 });
  chownTree(join(dir, 'mail'));
  const imaps = await freePort();
  const ports = { imap: await freePort(), imaps, pop3: await freePort(), pop3s: await freePort() };
  const config = readFileSync(join(fixtures, 'dovecot', 'dovecot.conf.in'), 'utf8')
    .replaceAll('@INSTANCE@', `e2e-${process.pid}`)
    .replaceAll('@DIR@', dir)
    .replaceAll('@CERT@', ca.certFile)
    .replaceAll('@KEY@', ca.keyFile)
    .replaceAll('@UID@', String(kMailUid))
    .replaceAll('@IMAP@', String(ports.imap))
    .replaceAll('@IMAPS@', String(ports.imaps))
    .replaceAll('@POP3@', String(ports.pop3))
    .replaceAll('@POP3S@', String(ports.pop3s));
  writeFileSync(join(dir, 'dovecot.conf'), config);
  const child = spawn('/usr/sbin/dovecot', ['-F', '-c', join(dir, 'dovecot.conf')], { stdio: 'ignore' });
  // Until its auth process is up, Dovecot greets with an extra "Waiting for authentication" line.
  await until(async () => (await greeting(ports.imap)).startsWith('* OK [CAPABILITY'), 'dovecot');
  let delivered = 0;
  return {
    ports,
    stop: stopper(child),
    /** Maildir delivery: written under tmp/, then renamed into new/, so Dovecot never sees half a file. */
    deliver(raw) {
      const name = `${Date.now()}.E${process.pid}_${delivered++}.quorvel-e2e`;
      const staged = join(maildir, 'tmp', name);
      writeFileSync(staged, raw);
      chownSync(staged, kMailUid, kMailUid);
      renameSync(staged, join(maildir, 'new', name));
    },
  };
}

export async function startSmtp(dir, ca) {
  const spool = join(dir, 'spool');
  mkdirSync(spool, { recursive: true });
  const config = {
    cert: ca.certFile, key: ca.keyFile, spool, ready: join(dir, 'ready.json'), stats: join(dir, 'stats.json'),
    loginOnly: false, refuseRecipients: '', dataReply: '', users: { [mailUser.name]: mailUser.password },
  };
  writeFileSync(join(dir, 'config.json'), JSON.stringify(config));
  // aiosmtpd is packaged for Debian's own interpreter only.
  const child = spawn('/usr/bin/python3', ['-u', join(fixtures, 'smtp', 'smtp_server.py'), join(dir, 'config.json')], {
    stdio: 'ignore', env: { ...process.env, PYTHONDONTWRITEBYTECODE: '1' },
  });
  await until(() => existsSync(config.ready), 'the SMTP peer');
  const ports = JSON.parse(readFileSync(config.ready, 'utf8'));
  return {
    ports,
    stop: stopper(child),
    /** The messages received so far: envelope and the DATA bytes. */
    received() {
      return readdirSync(spool).filter((f) => f.endsWith('.json')).sort().map((f) => ({
        ...JSON.parse(readFileSync(join(spool, f), 'utf8')),
        data: readFileSync(join(spool, f.replace(/\.json$/, '.eml')), 'utf8'),
      }));
    },
  };
}

/** GNOME Keyring's secrets component on a private session bus; `env` is what a client needs. */
export async function startKeyring(dir) {
  const home = join(dir, 'home');
  const run = join(dir, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const address = `unix:path=${join(dir, 'bus')}`;
  writeFileSync(join(dir, 'session.conf'), readFileSync(join(fixtures, 'secret-service', 'session.conf.in'), 'utf8')
    .replaceAll('@ADDRESS@', address));
  const env = {
    ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: join(home, '.local', 'share'),
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const bus = spawn('dbus-daemon', [`--config-file=${join(dir, 'session.conf')}`, '--nofork'], { stdio: 'ignore', env });
  await until(() => existsSync(join(dir, 'bus')), 'the session bus');
  // --unlock reads the password from standard input and creates the login collection with it.
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdio: ['pipe', 'ignore', 'ignore'], env,
  });
  keyring.stdin.end('e2e-keyring-password');
  const owned = () => {
    try {
      const out = execFileSync('dbus-send', ['--bus=' + address, '--print-reply', '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8' });
      return out.includes('boolean true');
    } catch {
      return false;
    }
  };
  await until(owned, 'gnome-keyring-daemon');
  const stopKeyring = stopper(keyring);
  const stopBus = stopper(bus);
  return {
    env: { HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: env.XDG_DATA_HOME, DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      await stopKeyring();
      await stopBus();
    },
  };
}

/**
 * A TCP relay in front of a server that can trickle what the server sends
 * (TLS passes through untouched): loopback finishes a download faster than
 * one status poll, so a test slows the literal down to see its progress.
 */
export async function startRelay(targetPort) {
  const relay = { port: 0, bytesPerTick: 0 };
  const kTickMs = 20;
  const server = createServer((client) => {
    const upstream = connect(targetPort, '127.0.0.1');
    client.pipe(upstream);
    const queue = [];
    let timer = null;
    const drain = () => {
      if (relay.bytesPerTick === 0) {
        while (queue.length > 0) client.write(queue.shift());
        return;
      }
      let budget = relay.bytesPerTick;
      while (budget > 0 && queue.length > 0) {
        const chunk = queue[0];
        if (chunk.length <= budget) {
          client.write(queue.shift());
          budget -= chunk.length;
        } else {
          client.write(chunk.subarray(0, budget));
          queue[0] = chunk.subarray(budget);
          budget = 0;
        }
      }
    };
    timer = setInterval(() => {
      drain();
      if (queue.length === 0 && upstream.isPaused()) upstream.resume();
    }, kTickMs);
    upstream.on('data', (chunk) => {
      queue.push(chunk);
      drain();
      if (queue.length > 0) upstream.pause();
    });
    const close = () => {
      clearInterval(timer);
      client.destroy();
      upstream.destroy();
    };
    upstream.on('end', () => {
      const finish = setInterval(() => {
        if (queue.length === 0) {
          clearInterval(finish);
          close();
        }
      }, kTickMs);
    });
    upstream.on('error', close);
    client.on('error', close);
    client.on('close', close);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  relay.port = server.address().port;
  relay.stop = () => new Promise((resolve) => {
    server.close(() => resolve());
    setTimeout(resolve, 1000);
  });
  return relay;
}

/**
 * The chat-completion peer (tests/helpers/chat_peer_main.cpp, the `chat_peer`
 * target; QUORVEL_CHAT_PEER_BIN names the executable): an OpenAI-compatible
 * service on loopback, over plain http and over https with a CA of its own.
 * The model a request names picks the scenario (see tests/support/chat_peer.h:
 * any ordinary name streams `{"ok":true}`, "status-402" answers that status,
 * "stall" streams one piece and then waits, "length", "no-stop", ...).
 *
 * Resolves to { http, https, caFile, requests(), stop() }: `http` and `https`
 * are origins to save as a custom service's base URL (plain http is allowed
 * because the host is loopback); quorvel trusts `https` only when started with
 * SSL_CERT_FILE set to `caFile` (removed by stop()); `requests()` lists what the http side received
 * ({method, path, headers, body}, the https side records its own). Throws Skip
 * when the variable is unset.
 */
export async function startChatPeer() {
  const binary = process.env.QUORVEL_CHAT_PEER_BIN;
  if (!binary) throw new Skip('QUORVEL_CHAT_PEER_BIN is not set; build the chat_peer target and set it');
  // The peer runs until its standard input closes.
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  const ready = await Promise.race([
    new Promise((resolve) => lines.once('line', (line) => resolve(JSON.parse(line)))),
    exited.then(() => { throw new Error('the chat peer exited before it was ready'); }),
    sleep(15000).then(() => { throw new Error('the chat peer did not start'); }),
  ]);
  lines.close();
  const listed = async (origin) => (await fetch(`${origin}/peer/requests`)).json();
  return {
    http: ready.http,
    https: ready.https,
    caFile: ready.caFile,
    requests: () => listed(ready.http),
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}
