-- The event chain: every change of the ledger's and production's tables is appended here in the
-- transaction that makes it. SQLite has no SHA-256, so these triggers only note which row
-- changed; the program seals the new events before the transaction commits (chain.cpp, called by
-- Transaction::commit): the row as it now is, its time and system user, and
-- hash = SHA-256(previous hash, event). A change made without the program leaves its events
-- unsealed, or with the triggers dropped, a table unlike the chain: lanyao-ledger verify finds
-- both. The columns are PostgreSQL's; there every event is sealed as it is appended.
CREATE TABLE ledger_events (
    seq INTEGER PRIMARY KEY,
    stamped_at TEXT,
    login TEXT,
    via TEXT,
    table_name TEXT NOT NULL,
    change TEXT NOT NULL,
    row_key TEXT NOT NULL,
    row_data TEXT,
    hash TEXT
);

-- The chain only grows: a sealed event is never changed, no event is deleted.
CREATE TRIGGER ledger_events_append_only BEFORE UPDATE ON ledger_events
WHEN OLD.hash IS NOT NULL
BEGIN
    SELECT RAISE(ABORT, 'the ledger''s event chain is append-only');
END;
CREATE TRIGGER ledger_events_no_delete BEFORE DELETE ON ledger_events
BEGIN
    SELECT RAISE(ABORT, 'the ledger''s event chain is append-only');
END;

CREATE TRIGGER entries_chain_insert AFTER INSERT ON entries
BEGIN
    INSERT INTO ledger_events (table_name, change, row_key) VALUES ('entries', 'insert', NEW.id);
END;
CREATE TRIGGER entries_chain_update AFTER UPDATE ON entries
BEGIN
    INSERT INTO ledger_events (table_name, change, row_key)
        SELECT 'entries', 'delete', OLD.id WHERE OLD.id <> NEW.id;
    INSERT INTO ledger_events (table_name, change, row_key) VALUES ('entries', 'update', NEW.id);
END;
CREATE TRIGGER entries_chain_delete AFTER DELETE ON entries
BEGIN
    INSERT INTO ledger_events (table_name, change, row_key) VALUES ('entries', 'delete', OLD.id);
END;

-- An existing ledger's chain starts from its entries as they are now.
INSERT INTO ledger_events (table_name, change, row_key)
    SELECT 'entries', 'start', id FROM entries ORDER BY id;
