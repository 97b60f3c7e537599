-- When each cached item was stored, so that cache cleaning can pick old ones.
-- Existing rows count as cached now; triggers stamp every later write.
ALTER TABLE message_images ADD COLUMN cached_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE attachment_files ADD COLUMN cached_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE ai_analyses ADD COLUMN cached_at INTEGER NOT NULL DEFAULT 0;

UPDATE message_images SET cached_at = unixepoch();
UPDATE attachment_files SET cached_at = unixepoch() WHERE data IS NOT NULL;
UPDATE ai_analyses SET cached_at = unixepoch();

CREATE TRIGGER image_cache_created AFTER INSERT ON message_images
BEGIN
  UPDATE message_images SET cached_at = unixepoch()
  WHERE account_id = NEW.account_id AND message_id = NEW.message_id AND source = NEW.source;
END;

CREATE TRIGGER attachment_cache_created AFTER INSERT ON attachment_files
WHEN NEW.data IS NOT NULL
BEGIN
  UPDATE attachment_files SET cached_at = unixepoch()
  WHERE account_id = NEW.account_id AND message_id = NEW.message_id AND id = NEW.id;
END;

CREATE TRIGGER attachment_cache_updated AFTER UPDATE OF data ON attachment_files
WHEN NEW.data IS NOT NULL
BEGIN
  UPDATE attachment_files SET cached_at = unixepoch()
  WHERE account_id = NEW.account_id AND message_id = NEW.message_id AND id = NEW.id;
END;

CREATE TRIGGER analysis_cache_created AFTER INSERT ON ai_analyses
BEGIN
  UPDATE ai_analyses SET cached_at = unixepoch()
  WHERE account_id = NEW.account_id AND message_id = NEW.message_id;
END;

CREATE TRIGGER analysis_cache_updated AFTER UPDATE OF result ON ai_analyses
BEGIN
  UPDATE ai_analyses SET cached_at = unixepoch()
  WHERE account_id = NEW.account_id AND message_id = NEW.message_id;
END;
