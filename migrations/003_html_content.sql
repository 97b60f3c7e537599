-- Full content: the HTML body, its inline images, the content version, and
-- the cache of remote images referenced by HTML bodies.
ALTER TABLE messages ADD COLUMN html_body TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN inline_images TEXT NOT NULL DEFAULT '[]';
ALTER TABLE messages ADD COLUMN content_version INTEGER NOT NULL DEFAULT 0;

CREATE TABLE message_images (
  account_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  source TEXT NOT NULL,
  data_url TEXT NOT NULL,
  PRIMARY KEY (account_id, message_id, source),
  FOREIGN KEY (account_id, message_id) REFERENCES messages(account_id, id) ON DELETE CASCADE
);
