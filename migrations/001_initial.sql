-- Accounts and messages as the first release kept them: every list-level field
-- of a message lives in its summary JSON, the paragraphs in body.
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  subtitle TEXT NOT NULL
);

CREATE TABLE messages (
  account_id TEXT NOT NULL REFERENCES accounts(id),
  id TEXT NOT NULL,
  received_at TEXT NOT NULL,
  unread INTEGER NOT NULL CHECK (unread IN (0, 1)),
  starred INTEGER NOT NULL CHECK (starred IN (0, 1)),
  folder TEXT NOT NULL CHECK (folder IN ('inbox', 'archive', 'trash', 'sent', 'drafts')),
  summary TEXT NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (account_id, id)
);

CREATE INDEX messages_received ON messages(received_at DESC, account_id, id);
