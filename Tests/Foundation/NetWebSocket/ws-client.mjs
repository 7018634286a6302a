// A WebSocket client for the gateway's tests, run with node and the ws package:
//   node ws-client.mjs <ws package dir> <ws url> <mode>
// It prints one line per thing that happened ("open", "message <hex>", "pong <hex>",
// "relay <udp port>", "close <code>") and exits after the close. Modes:
//   accept    sends the transport's connect request E7 DC 00 and closes after the first reply
//   ping      pings with 01 02 03 04 05, sends 61 62 63 after the pong, closes after a reply
//   text | fragment | big | unmasked   sends what the gateway must refuse: a Text frame, a first
//             fragment (FIN clear), 3000 bytes, an unmasked binary frame written to the socket itself
//   closecode closes with code 3001 and the reason "bye"
//   relay     forwards between a UDP port on 127.0.0.1 and the WebSocket, one datagram per
//             binary message, until killed
// Every step is bounded: the script gives up with "timeout" after 8 seconds.
import dgram from 'node:dgram';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [wsDir, url, mode] = process.argv.slice(2);
const { WebSocket } = await import(pathToFileURL(path.join(wsDir, 'wrapper.mjs')).href);

const hex = (data) => Buffer.from(data).toString('hex');
const say = (line) => process.stdout.write(line + '\n');
if (mode !== 'relay')
  setTimeout(() => { say('timeout'); process.exit(2); }, 8000).unref();

const ws = new WebSocket(url);
ws.binaryType = 'nodebuffer';
ws.on('error', (error) => say('error ' + error.message));
ws.on('close', (code) => { say('close ' + code); process.exit(0); });

ws.on('open', () => {
  say('open');
  if (mode === 'accept') ws.send(Buffer.from([0xe7, 0xdc, 0x00]));
  else if (mode === 'ping') ws.ping(Buffer.from([1, 2, 3, 4, 5]));
  else if (mode === 'text') ws.send('hi');
  else if (mode === 'fragment') ws.send(Buffer.from([1, 2]), { fin: false });
  else if (mode === 'big') ws.send(Buffer.alloc(3000, 7));
  else if (mode === 'unmasked') ws._socket.write(Buffer.from([0x82, 0x01, 0x41]));
  else if (mode === 'closecode') ws.close(3001, 'bye');
  else if (mode === 'relay') startRelay();
});

ws.on('pong', (data) => {
  if (mode !== 'ping') return;
  say('pong ' + hex(data));
  ws.send(Buffer.from('abc'));
});

// Only the first reply counts: the transport keeps sending while the close is under way.
let replied = false;
ws.on('message', (data) => {
  if (mode === 'relay' || replied) return;
  replied = true;
  say('message ' + hex(data));
  ws.close();
});

function startRelay() {
  const udp = dgram.createSocket('udp4');
  let peer = null;
  udp.on('message', (msg, rinfo) => {
    peer = rinfo.port;
    ws.send(msg);
  });
  ws.on('message', (data) => {
    if (peer !== null) udp.send(data, peer, '127.0.0.1');
  });
  udp.bind(0, '127.0.0.1', () => say('relay ' + udp.address().port));
}
