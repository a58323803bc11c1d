-- The event chain: every change of the ledger's and production's tables is appended here in the
-- transaction that makes it. SQLite has no SHA-256, so these triggers only note which row
-- changed, in ledger_changes; the program seals the transaction's changes into ledger_events
-- before it commits (chain.cpp, called by Transaction::commit): the row as it now is, its time
-- and system user, and hash = SHA-256(previous hash, event). A change made without the program
-- stays in ledger_changes, or with the triggers dropped, leaves a table unlike the chain:
-- lanyao-ledger verify finds both. The chain's columns are PostgreSQL's.
CREATE TABLE ledger_events (
    seq INTEGER PRIMARY KEY,
    stamped_at TEXT NOT NULL,
    login TEXT NOT NULL,
    via TEXT NOT NULL,
    table_name TEXT NOT NULL,
    change TEXT NOT NULL,
    row_key TEXT NOT NULL,
    row_data TEXT,
    hash TEXT NOT NULL
);
-- Empty whenever no transaction of the program is under way.
CREATE TABLE ledger_changes (
    id INTEGER PRIMARY KEY,
    table_name TEXT NOT NULL,
    change TEXT NOT NULL,
    row_key TEXT NOT NULL
);

-- The chain only grows: no event is changed or deleted.
CREATE TRIGGER ledger_events_append_only BEFORE UPDATE ON ledger_events
BEGIN
    SELECT RAISE(ABORT, 'the ledger''s event chain is append-only');
END;
CREATE TRIGGER ledger_events_no_delete BEFORE DELETE ON ledger_events
BEGIN
    SELECT RAISE(ABORT, 'the ledger''s event chain is append-only');
END;

CREATE TRIGGER entries_chain_insert AFTER INSERT ON entries
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key) VALUES ('entries', 'insert', NEW.id);
END;
CREATE TRIGGER entries_chain_update AFTER UPDATE ON entries
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        SELECT 'entries', 'delete', OLD.id WHERE OLD.id <> NEW.id;
    INSERT INTO ledger_changes (table_name, change, row_key) VALUES ('entries', 'update', NEW.id);
END;
CREATE TRIGGER entries_chain_delete AFTER DELETE ON entries
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key) VALUES ('entries', 'delete', OLD.id);
END;

-- An existing ledger's chain starts from its entries as they are now.
INSERT INTO ledger_changes (table_name, change, row_key)
    SELECT 'entries', 'start', id FROM entries ORDER BY id;
