-- Connected accounts with their credential reference and sync time, and the
-- columns that let lists filter and search without decoding summaries.
ALTER TABLE accounts ADD COLUMN status TEXT NOT NULL DEFAULT 'demo';
ALTER TABLE accounts ADD COLUMN credential_ref TEXT NOT NULL DEFAULT '';
ALTER TABLE accounts ADD COLUMN last_synced_at TEXT NOT NULL DEFAULT '';
CREATE UNIQUE INDEX account_identity ON accounts(provider, email);

ALTER TABLE messages ADD COLUMN category TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN has_attachments INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN search_text TEXT NOT NULL DEFAULT '';

UPDATE messages SET
  category = coalesce(json_extract(summary, '$.category'), ''),
  has_attachments = CASE
    WHEN coalesce(json_array_length(summary, '$.attachments'), 0) > 0 THEN 1 ELSE 0 END,
  search_text = lower(
    coalesce(json_extract(summary, '$.subject'), '') || ' ' ||
    coalesce(json_extract(summary, '$.sender'), '') || ' ' ||
    coalesce(json_extract(summary, '$.address'), '') || ' ' ||
    body);

CREATE INDEX messages_filter ON messages(account_id, folder, received_at DESC, id);

CREATE TABLE sync_state (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  uid_validity INTEGER NOT NULL,
  last_uid INTEGER NOT NULL
);
