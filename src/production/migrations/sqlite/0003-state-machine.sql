-- An order names its creator; a key settled by a read-back names who settled it and when. The
-- moves themselves are checked by the program on this store (sqlproductionstore.cpp), by the
-- same table as the server's functions on PostgreSQL.
ALTER TABLE orders ADD COLUMN created_by TEXT;
ALTER TABLE order_keys ADD COLUMN settled_by TEXT;
ALTER TABLE order_keys ADD COLUMN settled_at TEXT;

-- Keys claimed before this step were linked to their write only when they were finished: those
-- still open get their own write, the production entry of their serial and order by the operator
-- that claimed them.
UPDATE order_keys SET entry_id = (SELECT MAX(e.id) FROM entries e JOIN orders o
        ON o.number = e.order_ref
    WHERE o.id = order_keys.order_id AND e.serial = order_keys.serial
        AND e.source = 'production' AND e.operator = order_keys.operator)
    WHERE entry_id IS NULL AND state IN ('claimed', 'interrupted');
