// SMTP peer for the mail client's tests: STARTTLS with the test CA's server
// certificate, AUTH LOGIN with one fixed account, and a spool that keeps each
// accepted message byte for byte so the C++ tests can compare what arrived.
//
// Usage: node peer.js --cert FILE --key FILE --user NAME --password TEXT
//                     --spool DIR --port-file FILE
// Listens on 127.0.0.1 on a free port and writes that port to --port-file.
'use strict';

const fs = require('fs');
const path = require('path');
const { SMTPServer } = require('smtp-server');

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) {
      throw new Error(`bad argument ${argv[i]}`);
    }
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of ['cert', 'key', 'user', 'password', 'spool', 'port-file']) {
    if (!args[name]) throw new Error(`missing --${name}`);
  }
  return args;
}

// Files are named after the recipient, which each test makes unique; anything
// that is not a plain file-name character becomes "_". <name>.eml and
// <name>.json hold the latest message; <name>.<n>.eml keeps the n-th one.
function spoolName(recipient) {
  return recipient.replace(/[^A-Za-z0-9._@-]/g, '_');
}

// Writes under a temporary name first, so a reader never sees half a file.
function writeAtomically(file, data) {
  fs.writeFileSync(file + '.part', data);
  fs.renameSync(file + '.part', file);
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.mkdirSync(args.spool, { recursive: true });
  const received = new Map(); // spool name -> messages so far

  const server = new SMTPServer({
    name: 'peer.localhost',
    key: fs.readFileSync(args.key),
    cert: fs.readFileSync(args.cert),
    authMethods: ['LOGIN'],
    logger: false,
    disableReverseLookup: true,
    onAuth(auth, session, callback) {
      if (auth.method === 'LOGIN' && auth.username === args.user &&
          auth.password === args.password) {
        return callback(null, { user: auth.username });
      }
      const err = new Error('Authentication credentials invalid');
      err.responseCode = 535;
      return callback(err);
    },
    onData(stream, session, callback) {
      const chunks = [];
      stream.on('data', (chunk) => chunks.push(chunk));
      stream.on('error', callback);
      stream.on('end', () => {
        const envelope = {
          secure: session.secure,
          user: session.user,
          mailFrom: session.envelope.mailFrom,
          rcptTo: session.envelope.rcptTo,
        };
        try {
          for (const rcpt of session.envelope.rcptTo) {
            const name = spoolName(rcpt.address);
            const base = path.join(args.spool, name);
            const count = (received.get(name) || 0) + 1;
            received.set(name, count);
            const message = Buffer.concat(chunks);
            writeAtomically(base + '.eml', message);
            // The envelope after the message: its presence says the message is complete.
            writeAtomically(base + '.json', JSON.stringify(envelope));
            // The numbered copy last, so that when it shows, the others are in place too.
            writeAtomically(`${base}.${count}.eml`, message);
          }
        } catch (err) {
          return callback(err);
        }
        return callback(null, 'Message queued');
      });
    },
  });
  server.on('error', (err) => console.error(`smtp peer: ${err.message}`));

  server.listen(0, '127.0.0.1', () => {
    writeAtomically(args['port-file'], String(server.server.address().port));
  });

  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
