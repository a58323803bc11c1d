-- Production's schema steps join the event chain as the ledger's do (ledger step 9): each step
-- recorded in production_schema is noted and sealed as "migration"; the steps recorded before
-- start the chain here.
CREATE TRIGGER production_schema_chain_insert AFTER INSERT ON production_schema
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('production_schema', 'insert', NEW.version);
END;
CREATE TRIGGER production_schema_chain_update AFTER UPDATE ON production_schema
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        SELECT 'production_schema', 'delete', OLD.version WHERE OLD.version <> NEW.version;
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('production_schema', 'update', NEW.version);
END;
CREATE TRIGGER production_schema_chain_delete AFTER DELETE ON production_schema
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('production_schema', 'delete', OLD.version);
END;
INSERT INTO ledger_changes (table_name, change, row_key)
    SELECT 'production_schema', 'start', version FROM production_schema ORDER BY version;
