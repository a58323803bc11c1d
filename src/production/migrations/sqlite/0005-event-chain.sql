-- Production's tables join the ledger's event chain (ledger step 8): every change of an order,
-- its records and its keys notes its row in ledger_changes, sealed into the chain by the program
-- before the transaction commits. An existing ledger's chain takes their rows as they are now.
CREATE TRIGGER orders_chain_insert AFTER INSERT ON orders
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key) VALUES ('orders', 'insert', NEW.id);
END;
CREATE TRIGGER orders_chain_update AFTER UPDATE ON orders
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        SELECT 'orders', 'delete', OLD.id WHERE OLD.id <> NEW.id;
    INSERT INTO ledger_changes (table_name, change, row_key) VALUES ('orders', 'update', NEW.id);
END;
CREATE TRIGGER orders_chain_delete AFTER DELETE ON orders
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key) VALUES ('orders', 'delete', OLD.id);
END;

CREATE TRIGGER order_records_chain_insert AFTER INSERT ON order_records
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('order_records', 'insert', NEW.order_id || ':' || NEW.sequence);
END;
CREATE TRIGGER order_records_chain_update AFTER UPDATE ON order_records
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        SELECT 'order_records', 'delete', OLD.order_id || ':' || OLD.sequence
        WHERE OLD.order_id <> NEW.order_id OR OLD.sequence <> NEW.sequence;
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('order_records', 'update', NEW.order_id || ':' || NEW.sequence);
END;
CREATE TRIGGER order_records_chain_delete AFTER DELETE ON order_records
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('order_records', 'delete', OLD.order_id || ':' || OLD.sequence);
END;

CREATE TRIGGER order_keys_chain_insert AFTER INSERT ON order_keys
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('order_keys', 'insert', NEW.id);
END;
CREATE TRIGGER order_keys_chain_update AFTER UPDATE ON order_keys
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        SELECT 'order_keys', 'delete', OLD.id WHERE OLD.id <> NEW.id;
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('order_keys', 'update', NEW.id);
END;
CREATE TRIGGER order_keys_chain_delete AFTER DELETE ON order_keys
BEGIN
    INSERT INTO ledger_changes (table_name, change, row_key)
        VALUES ('order_keys', 'delete', OLD.id);
END;

INSERT INTO ledger_changes (table_name, change, row_key)
    SELECT 'orders', 'start', id FROM orders ORDER BY id;
INSERT INTO ledger_changes (table_name, change, row_key)
    SELECT 'order_records', 'start', order_id || ':' || sequence FROM order_records
    ORDER BY order_id, sequence;
INSERT INTO ledger_changes (table_name, change, row_key)
    SELECT 'order_keys', 'start', id FROM order_keys ORDER BY id;
