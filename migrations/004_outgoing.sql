-- Drafts and the send state machine.
CREATE TABLE outgoing (
  account_id TEXT NOT NULL REFERENCES accounts(id),
  id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('draft', 'sending', 'failed', 'uncertain', 'sent')),
  payload TEXT NOT NULL,
  PRIMARY KEY (account_id, id)
);
