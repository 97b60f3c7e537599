-- Links of local accounts to connections held by a hosted relay instance.
CREATE TABLE quorvel_links (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  connection_id TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  cursor TEXT NOT NULL DEFAULT ''
);
