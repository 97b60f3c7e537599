-- Custom-server accounts: their server configuration, and the local numbering
-- of POP3 messages by the server's UIDL.
ALTER TABLE accounts ADD COLUMN custom_config TEXT NOT NULL DEFAULT '';

CREATE TABLE pop3_uids (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  uidl TEXT NOT NULL,
  UNIQUE (account_id, uidl)
);
