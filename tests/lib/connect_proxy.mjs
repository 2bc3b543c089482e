// A forward proxy on loopback for the tests: every CONNECT, whatever host and port it names, is
// tunnelled to one loopback port; plain proxy requests are refused. It records the targets it
// was asked for.
import http from 'node:http';
import net from 'node:net';

export async function startConnectProxy(port) {
  const targets = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    targets.push(`plain ${req.url}`);
    res.writeHead(502).end();
  });
  server.on('connect', (req, socket, head) => {
    targets.push(req.url);
    const upstream = net.connect(port, '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    for (const s of [socket, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    }
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    targets,
    async close() {
      for (const s of sockets) s.destroy();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
