-- The attachment catalogue: which messages have had their attachment list
-- fetched, and one row per attachment with its bytes once downloaded.
CREATE TABLE attachment_catalogs (
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  PRIMARY KEY (account_id, message_id),
  FOREIGN KEY (account_id, message_id) REFERENCES messages(account_id, id) ON DELETE CASCADE
);

CREATE TABLE attachment_files (
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  id TEXT NOT NULL,
  metadata TEXT NOT NULL,
  data BLOB,
  PRIMARY KEY (account_id, message_id, id),
  FOREIGN KEY (account_id, message_id) REFERENCES messages(account_id, id) ON DELETE CASCADE
);
