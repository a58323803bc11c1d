-- An entry settled by a read-back names who settled it and when, beside its writer. The moves
-- themselves are checked by the program on this store (ledger.cpp), by the same table as the
-- server's functions on PostgreSQL.
ALTER TABLE entries ADD COLUMN settled_by TEXT;
ALTER TABLE entries ADD COLUMN settled_at TEXT;
