import { Hono } from 'hono';
import { pagination, readPaging } from '../paging.js';

export function patientRoutes({ records }) {
  const routes = new Hono();

  // Search matches first name, last name, both together, or the external id, ignoring case.
  routes.get('/list', (c) => {
    const query = c.req.query();
    const paging = readPaging(query);
    const search = (query.search ?? '').trim();
    const { total, rows } = records.listPatients(c.get('organizationId'), { ...paging, search });
    return c.json({ data: rows, pagination: pagination(paging, total) });
  });

  return routes;
}
